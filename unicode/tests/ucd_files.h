/*
 * Reads Unicode Character Database text files from the KD_UCD_DIR directory and parses them for
 * tests. lines drops '#' comments and blank lines, fields splits a line on a separator and trims
 * spaces, and range and hex_list turn hex text into code points; assigned_by_5_1 chains these over
 * DerivedAge.txt, and utf16 encodes code points as UTF-16.
 */
#pragma once
// Small readers of the UCD files, used as an independent reference in the tests.
#include <kdbase/wstring.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ucd_files {

inline std::string path(const std::string& name) {
    return std::string(KD_UCD_DIR) + "/" + name;
}

inline std::vector<std::string> fields(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(line);
    while (std::getline(in, cur, sep)) {
        const auto b = cur.find_first_not_of(' ');
        const auto e = cur.find_last_not_of(' ');
        // Only spaces are trimmed, and an all-space field becomes an empty string.
        out.push_back(b == std::string::npos ? std::string() : cur.substr(b, e - b + 1));
    }
    // getline yields nothing after a final separator, so "a;b;" would give two fields; this adds
    // the empty third one.
    if (!line.empty() && line.back() == sep) out.emplace_back();
    return out;
}

// Code points of a "XXXX" or "XXXX..YYYY" field.
inline std::pair<std::uint32_t, std::uint32_t> range(const std::string& field) {
    const auto dots = field.find("..");
    const auto first = static_cast<std::uint32_t>(std::stoul(field.substr(0, dots), nullptr, 16));
    // Without "..", the range is a single code point, first to first.
    if (dots == std::string::npos) return {first, first};
    return {first, static_cast<std::uint32_t>(std::stoul(field.substr(dots + 2), nullptr, 16))};
}

// Data lines of a UCD file, comments removed.
inline std::vector<std::string> lines(const std::string& name) {
    // If the file cannot be opened, nothing is read and the result is empty.
    std::ifstream in(path(name));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
    }
    return out;
}

// True for every code point that Unicode 5.1 or earlier assigned.
inline std::vector<bool> assigned_by_5_1() {
    std::vector<bool> assigned(0x110000, false);
    for (const auto& line : lines("DerivedAge.txt")) {
        const auto f = fields(line, ';');
        const double age = std::stod(f.at(1));
        // Keeps ages such as 5.1 and below but skips 5.2 and later.
        if (age > 5.15) continue;
        const auto [first, last] = range(f.at(0));
        for (auto cp = first; cp <= last; ++cp) assigned[cp] = true;
    }
    return assigned;
}

inline corvo::wstring utf16(const std::vector<std::uint32_t>& cps) {
    corvo::wstring out;
    for (auto cp : cps) {
        if (cp >= 0x10000) {
            // For U+1F600, 0xF600 >> 10 is 0x3D and 0xF600 & 0x3FF is 0x200, giving D83D DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Space-separated hexadecimal code points.
inline std::vector<std::uint32_t> hex_list(const std::string& text) {
    std::vector<std::uint32_t> out;
    std::istringstream in(text);
    std::string item;
    while (in >> item) out.push_back(static_cast<std::uint32_t>(std::stoul(item, nullptr, 16)));
    return out;
}

}  // namespace ucd_files
