#pragma once
// The window tests' one Xlib call, kept apart from every Qt header: the
// picture of a window as the X server shows it.
#include <cstdint>
#include <string>
#include <vector>

namespace kdapptest {

// The window's pixels as 0xAARRGGBB, row by row; false when the display or
// the window cannot be read.
bool grab_window(const std::string& display, unsigned long window, int& width, int& height,
                 std::vector<std::uint32_t>& pixels);

}  // namespace kdapptest
