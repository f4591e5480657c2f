#pragma once
// What a message box of a program on the test's X server says, read as a
// user can take it: a click on its text, Ctrl+A, Ctrl+C, and the clipboard.
#include <string>

#include "x_server.h"

namespace kdapptest {

// The text of the message box (a QMessageBox with an icon), or a line in
// parentheses that says why it could not be read.
std::string message_box_text(x_server& x, x_window box);

// A text as message_box_text gives it: Qt copies a no-break space as a plain one.
std::string as_copied(std::string text);

}  // namespace kdapptest
