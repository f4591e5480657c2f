#pragma once
// A small registry of our own: one file per hive, shaped after the Windows
// registry calls that corvo's registry key is written on.
//
// HKCU lives in $XDG_CONFIG_HOME/<folder>/registry/HKCU.hive (folder 0700,
// file 0600); HKLM and HKCC in /var/lib/<folder>/registry/, writable by root
// only; the folder is named by the caller (reg_set_folder_name). HKCR is
// HKLM's "Software\Classes"; HKU holds the caller's HKCU under
// its uid, read only. Keys are separated by "\", names compare without regard
// to ASCII case and keep the case they were created with; values keep their
// insertion order, their type and their exact bytes.
//
// Every change reads the hive afresh under an exclusive flock, applies itself
// and rewrites the file atomically, so two processes writing at once lose
// nothing. A hive that cannot be parsed makes every call fail with
// reg_bad_hive and is never replaced; a hive file is never waited on (a FIFO
// in its place is not a hive). A hive whose key ids are used up refuses new
// keys with reg_disk_full before anything is written.
#include <kdbase/wstring.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Result codes, with the values of the Windows error codes they stand for.
enum : long {
    reg_success = 0,
    reg_not_found = 2,           // ERROR_FILE_NOT_FOUND
    reg_access_denied = 5,       // ERROR_ACCESS_DENIED
    reg_invalid_handle = 6,      // ERROR_INVALID_HANDLE
    reg_disk_full = 112,         // ERROR_DISK_FULL
    reg_invalid_parameter = 87,  // ERROR_INVALID_PARAMETER
    reg_more_data = 234,         // ERROR_MORE_DATA
    reg_no_more_items = 259,     // ERROR_NO_MORE_ITEMS
    reg_bad_hive = 1009,         // ERROR_BADDB: the hive file is corrupt
    reg_key_deleted = 1018,      // ERROR_KEY_DELETED
    reg_io_failed = 1016,        // ERROR_REGISTRY_IO_FAILED
};

// Hive ids.
enum : int { reg_hkcr = 1, reg_hkcu = 2, reg_hklm = 3, reg_hku = 4, reg_hkcc = 5 };

// Value types (the Windows numbers).
enum : std::uint32_t {
    reg_none = 0,
    reg_sz = 1,
    reg_expand_sz = 2,
    reg_binary = 3,
    reg_dword = 4,
    reg_multi_sz = 7,
    reg_qword = 11,
};

// Access rights (the Windows numbers). Views are accepted and share one
// namespace.
enum : std::uint32_t {
    reg_access_query_value = 0x0001,
    reg_access_set_value = 0x0002,
    reg_access_create_sub_key = 0x0004,
    reg_access_enumerate_sub_keys = 0x0008,
    reg_wow64_64key = 0x0100,
    reg_wow64_32key = 0x0200,
    reg_key_read = 0x20019,
    reg_key_write = 0x20006,
    reg_key_all_access = 0xF003F,
};

// Limits: a key name (one path component) up to 255 units, a key path up to
// 32767 units, a value name up to 16383 units, value data up to 1 MiB.
inline constexpr std::size_t reg_max_key_name = 255;
inline constexpr std::size_t reg_max_key_path = 32767;
inline constexpr std::size_t reg_max_value_name = 16383;
inline constexpr std::uint32_t reg_max_value_data = 1u << 20;

// An open key; closed when destroyed. Move-only.
class reg_key {
public:
    reg_key();
    ~reg_key();
    reg_key(reg_key&&) noexcept;
    reg_key& operator=(reg_key&&) noexcept;
    reg_key(const reg_key&) = delete;
    reg_key& operator=(const reg_key&) = delete;

    bool is_open() const { return state_ != nullptr; }
    void close();

    struct state;

private:
    std::unique_ptr<state> state_;
    friend struct reg_access;
};

// Open an existing key below a hive's root (an empty path is the root itself).
long reg_open_key(int hive, const corvo::wstring& path, std::uint32_t access, reg_key& out);
// Open a key, creating it and any missing parents. created (optional) tells
// whether the key was new.
long reg_create_key(int hive, const corvo::wstring& path, std::uint32_t access, reg_key& out, bool* created = nullptr);
// Delete a key that has no subkeys (one with subkeys: reg_access_denied).
long reg_delete_key(int hive, const corvo::wstring& path, std::uint32_t view);
// Every change is already on disk when its call returns; this checks the key.
long reg_flush_key(const reg_key& key);
long reg_query_info_key(const reg_key& key, std::uint32_t* subkeys, std::uint32_t* values);
// The name of the value (or subkey) at index into a buffer of *units units;
// on success *units is the length without the terminating NUL.
long reg_enum_value(const reg_key& key, std::uint32_t index, char16_t* name, std::uint32_t* units);
long reg_enum_key(const reg_key& key, std::uint32_t index, char16_t* name, std::uint32_t* units);
// Type and data of a value. data may be null to ask for the size only; a
// buffer smaller than the data gives reg_more_data and the size needed.
long reg_query_value(const reg_key& key, const corvo::wstring& name, std::uint32_t* type, std::uint8_t* data,
                     std::uint32_t* size);
long reg_set_value(const reg_key& key, const corvo::wstring& name, std::uint32_t type, const std::uint8_t* data,
                   std::uint32_t size);
long reg_delete_value(const reg_key& key, const corvo::wstring& name);

// Removes a hive (HKCU, HKLM or HKCC) that holds no value, only keys, with
// its lock and, when that is left empty, its folder. reg_success also when
// there was none, and for a hive that holds a value, which stays; a hive
// that cannot be read stays too, with the reading's failure.
long reg_remove_empty_hive(int hive);
// The same for a hive that others may share: it goes only when, besides
// holding no value, each of its keys is one of own_keys (hive and path, HKCR
// standing for HKLM's classes) or a key on the way to one. In the real
// places the company's folder goes too when the hive's leaves it empty.
struct reg_key_path {
    int hive;
    corvo::wstring path;
};
long reg_remove_empty_hive(int hive, const std::vector<reg_key_path>& own_keys);

// The name of the company's folder that holds the hives in the real places;
// until it is set, only a root set by reg_set_root leads to a hive file.
void reg_set_folder_name(const std::string& name);
// Where the hives live. An empty root (the default) means the real places;
// tests set a folder that then holds HKCU.hive, HKLM.hive and HKCC.hive.
void reg_set_root(const std::string& root);
std::string reg_root();
// The file of a hive (HKCR and HKU name the file they map to); empty when the
// user's config folder cannot be found or no folder name was given.
std::string reg_hive_file(int hive);
// Test hook: a hive that refuses every change with reg_access_denied, as a
// machine-wide hive does for a user without administrator rights.
void reg_set_read_only(int hive, bool read_only);

}  // namespace platform
