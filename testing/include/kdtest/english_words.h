#pragma once
// The English words of a translated text (UTF-8): what an untranslated piece,
// ours or the C library's, leaves in a Spanish or French sentence. The words
// are those of our own English reasons and of the system's messages that a
// failed call can bring, less those that are Spanish or French as well ("no",
// "error", "permission").
#include <set>
#include <string>
#include <vector>

namespace kdtest {

inline std::vector<std::string> english_words_in(const std::string& text) {
    static const std::set<std::string> english = {
        "allowed", "answer", "computer",  "connection", "denied", "directory", "down",    "file",    "here",
        "host",    "input",  "login",     "manager",    "not",    "output",    "reached", "refused", "route",
        "shut",    "such",   "supported", "system",     "the",    "this",      "time",    "timed",   "user",
    };
    std::vector<std::string> found;
    std::string word;
    // Bytes of non-ASCII letters count as letters: "système" is one word.
    const auto is_letter = [](unsigned char c) { return c >= 0x80 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
        if (is_letter(c)) {
            word += static_cast<char>(c < 0x80 ? (c | 0x20) : c);
            continue;
        }
        if (english.count(word) != 0) found.push_back(word);
        word.clear();
    }
    return found;
}

}  // namespace kdtest
