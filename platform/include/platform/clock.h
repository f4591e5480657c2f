#pragma once
// The system's clocks and the plain sleep, for the foundation's clock seam.
#include <cstdint>

namespace platform {

std::uint64_t wall_clock_ms();       // milliseconds since 1970 (CLOCK_REALTIME)
std::uint64_t monotonic_clock_ms();  // milliseconds of a clock that never jumps (CLOCK_MONOTONIC)
// Sleeps ms milliseconds, resumed after a signal; nothing for ms <= 0.
void sleep_ms(int ms);

}  // namespace platform
