#pragma once
// The in-memory form of one hive file and its on-disk encoding.
//
// File (little-endian): u32 magic 0x4752444B ("KDRG"), u32 version 1,
// u64 payload size, u32 CRC-32 of the payload, u32 reserved 0, then the
// payload: u64 next key id and the root key. A key: u64 id, name, u32 value
// count, the values (name, u32 type, u32 data size, data), u32 subkey count,
// the subkeys. A name: u32 unit count, then UTF-16LE units.
#include <kdbase/wstring.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::hive {

inline constexpr std::uint32_t magic = 0x4752444B;
inline constexpr std::uint32_t version = 1;
inline constexpr std::uint64_t max_file_size = 64u << 20;
inline constexpr std::size_t max_depth = 512;
// Key ids are taken one by one from below this bound, so the next id of a
// whole hive never exceeds it; new keys are refused once it is reached.
inline constexpr std::uint64_t max_next_id = std::uint64_t(1) << 62;

struct value {
    corvo::wstring name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct key {
    std::uint64_t id = 0;
    corvo::wstring name;
    std::vector<value> values;                  // insertion order
    std::vector<std::unique_ptr<key>> subkeys;  // creation order
};

struct hive_data {
    std::uint64_t next_id = 2;
    key root;
    static hive_data empty();
};

// ASCII case-insensitive comparison of names.
bool names_equal(const corvo::wstring& a, const corvo::wstring& b);

key* find(key& root, const std::vector<corvo::wstring>& path);
value* find_value(key& k, const corvo::wstring& name);
// Finds or makes the key and its missing parents; null when the hive has no
// ids left for them (the data may then hold some of the new parents: it is
// not to be written).
key* create(hive_data& d, const std::vector<corvo::wstring>& path, bool& created);
// The path of an existing key in the case the hive stores.
void stored_path(key& root, const std::vector<corvo::wstring>& path, std::vector<corvo::wstring>& out);

// False for anything that is not a whole, well-formed hive.
bool parse(const std::vector<std::uint8_t>& bytes, hive_data& out);
std::vector<std::uint8_t> serialize(const hive_data& d);

}  // namespace platform::hive
