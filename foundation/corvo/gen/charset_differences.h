#pragma once
// The single-byte charsets with tables, by charset id, and where they differ
// from glibc's iconv. Shared by the table generator and the table test.
#include <array>
#include <initializer_list>
#include <vector>

namespace charset_gen {

struct override_entry {
    int byte;
    long code_point;
};

struct table_source {
    int id;
    const char* iconv_name;
    std::vector<int> undefined;             // bytes that must stay undefined
    std::vector<override_entry> overrides;  // bytes with another code point
};

inline std::vector<int> byte_range(int first, int last, std::initializer_list<int> more = {}) {
    std::vector<int> v;
    for (int b = first; b <= last; ++b) v.push_back(b);
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

inline std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

constexpr int table_count = 18;  // ids 4..21
constexpr unsigned undefined_unit = 0xFFFF;

inline const std::vector<table_source> table_sources = {
    {4, "ISO-8859-2", {}, {}},
    {5, "ISO-8859-3", {0xA5, 0xAE, 0xBE, 0xC3, 0xD0, 0xE3, 0xF0}, {}},
    {6, "ISO-8859-4", {}, {}},
    {7, "ISO-8859-5", {}, {}},
    {8,
     "ISO-8859-6",
     concat({byte_range(0xA5, 0xAB), byte_range(0xAE, 0xBA), byte_range(0xBC, 0xBE), byte_range(0xDB, 0xDF),
             byte_range(0xF3, 0xFF)}),
     {{0xA1, 0x00A1}, {0xA2, 0x00A2}, {0xA3, 0x00A3}, {0xC0, 0x0620}}},
    {9, "ISO-8859-7", {0xAE, 0xD2, 0xFF}, {}},
    {10,
     "ISO-8859-8",
     concat({byte_range(0x80, 0x9F), {0xA1}, byte_range(0xBF, 0xDE), {0xFB, 0xFC, 0xFF}}),
     {{0xAA, 0x00AA}, {0xBA, 0x00BA}}},
    {11, "ISO-8859-9", {}, {}},
    {12, "ISO-8859-15", {}, {}},
    {13, "ISO-8859-16", {}, {}},
    {14, "CP1250", {}, {{0x81, 0x0081}, {0x83, 0x0083}, {0x88, 0x0088}, {0x90, 0x0090}, {0x98, 0x0098}}},
    {15, "CP1251", {0x98}, {}},
    {16, "CP1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}, {}},
    {17,
     "CP1253",
     concat({{0x81, 0x88, 0x8A}, byte_range(0x8C, 0x90), {0x98, 0x9A}, byte_range(0x9C, 0x9F), {0xAA, 0xFF}}),
     {{0xD2, 0x00D2}}},
    {18, "CP1254", concat({{0x81}, byte_range(0x8D, 0x90), {0x9D, 0x9E}}), {}},
    {19,
     "CP1255",
     concat({{0x81, 0x8A},
             byte_range(0x8C, 0x90),
             {0x9A},
             byte_range(0x9C, 0x9F),
             {0xCA},
             byte_range(0xD9, 0xDF),
             {0xFB, 0xFC, 0xFF}}),
     {}},
    {20, "CP1256", {}, {}},
    {21, "IBM850", {}, {}},
};

}  // namespace charset_gen
