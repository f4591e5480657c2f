#pragma once
// The ISAAC-64 primitives, kept apart from the generator so that the tests can
// drive them exactly as the published reference does.
#include <cstdint>

namespace corvo::isaac64_core {

constexpr int words = 256;
constexpr std::uint64_t golden_ratio = 0x9E3779B97F4A7C13ULL;

inline void mix(std::uint64_t w[8]) {
    w[0] -= w[4];
    w[5] ^= w[7] >> 9;
    w[7] += w[0];
    w[1] -= w[5];
    w[6] ^= w[0] << 9;
    w[0] += w[1];
    w[2] -= w[6];
    w[7] ^= w[1] >> 23;
    w[1] += w[2];
    w[3] -= w[7];
    w[0] ^= w[2] << 15;
    w[2] += w[3];
    w[4] -= w[0];
    w[1] ^= w[3] >> 14;
    w[3] += w[4];
    w[5] -= w[1];
    w[2] ^= w[4] << 20;
    w[4] += w[5];
    w[6] -= w[2];
    w[3] ^= w[5] >> 17;
    w[5] += w[6];
    w[7] -= w[3];
    w[4] ^= w[6] << 14;
    w[6] += w[7];
}

// The eight mixing words of the initialisation: the golden ratio mixed four times.
inline void start_words(std::uint64_t w[8]) {
    for (int i = 0; i < 8; ++i) w[i] = golden_ratio;
    for (int i = 0; i < 4; ++i) mix(w);
}

// One pass of the initialisation: each block of eight memory words is added to
// the mixing words, mixed, and stored back.
inline void init_pass(std::uint64_t w[8], std::uint64_t memory[words]) {
    for (int i = 0; i < words; i += 8) {
        for (int k = 0; k < 8; ++k) w[k] += memory[i + k];
        mix(w);
        for (int k = 0; k < 8; ++k) memory[i + k] = w[k];
    }
}

// One ISAAC-64 step: renews the memory and fills 256 results in index order.
inline void step(std::uint64_t memory[words], std::uint64_t results[words], std::uint64_t& a, std::uint64_t& b,
                 std::uint64_t& c) {
    c += 1;
    b += c;
    for (int i = 0; i < words; ++i) {
        const std::uint64_t x = memory[i];
        switch (i & 3) {
            case 0:
                a = ~(a ^ (a << 21));
                break;
            case 1:
                a = a ^ (a >> 5);
                break;
            case 2:
                a = a ^ (a << 12);
                break;
            default:
                a = a ^ (a >> 33);
                break;
        }
        a += memory[(i + words / 2) % words];
        const std::uint64_t y = memory[(x >> 3) % words] + a + b;
        memory[i] = y;
        b = memory[(y >> 11) % words] + x;
        results[i] = b;
    }
}

}  // namespace corvo::isaac64_core
