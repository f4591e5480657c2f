#pragma once
// The one Xlib call of the tests, kept apart from every Qt header.
#include <string>

namespace kdapptest::detail {

// Sends WM_DELETE_WINDOW to the window on that display.
bool send_delete_window(const std::string& display, unsigned long window);

}  // namespace kdapptest::detail
