#pragma once
// The generated character database tables (built from the UCD by kdunicode_gen).
#include <cstddef>
#include <cstdint>

namespace kdunicode::tables {

// Properties shared by many code points.
struct record_data {
    std::uint16_t category;
    std::uint8_t bidi;
    std::uint8_t decomposition_type;
    std::uint8_t combining_class;
    std::uint32_t flags;
    std::int32_t numeric;
    std::int32_t case_delta;  // case mapping minus the code point; 0 for none
};

// Code points from `first` up to the next run's first share records[record].
struct run {
    std::uint32_t first;
    std::uint16_t record;
};

// The decomposition mapping of one code point: mapping_pool[offset .. offset+length).
struct mapping_entry {
    std::uint32_t code_point;
    std::uint32_t offset;
    std::uint8_t length;
};

// (first << 16) | second of two BMP code points and their primary composite.
struct composition_pair {
    std::uint32_t key;
    std::uint32_t composite;
};

extern const record_data records[];
extern const std::size_t record_count;
extern const run runs[];  // sorted by first; runs[0].first is 0
extern const std::size_t run_count;
extern const char16_t mapping_pool[];
extern const mapping_entry mappings[];  // sorted by code point
extern const std::size_t mapping_count;
extern const composition_pair pairs[];  // sorted by key
extern const std::size_t pair_count;
// Code points that compose with a character before them, sorted.
extern const char16_t composition_seconds[];
extern const std::size_t composition_second_count;

}  // namespace kdunicode::tables
