#pragma once
// Xlib kept apart from every Qt header: what a program on the test's X
// server has put on the clipboard.
#include <string>

namespace kdapptest {

// The CLIPBOARD selection of that display as UTF-8 text, asked of its owner
// and waited for at most timeout_ms; false when nobody owns it, the owner
// did not answer in time, or the display cannot be opened.
bool clipboard_text(const std::string& display, std::string& text, int timeout_ms = 5000);

}  // namespace kdapptest
