#pragma once
// The clipboard of a private X server as an X client reads it, kept apart
// from every Qt header.
#include <string>

namespace kdapptest::detail {

// Asks the owner of the CLIPBOARD selection on that display for its text
// (UTF-8) and waits at most timeout_ms for the answer. False when nobody owns
// the clipboard, the owner gives no text or does not answer in time.
bool read_clipboard(const std::string& display, int timeout_ms, std::string& text);

}  // namespace kdapptest::detail
