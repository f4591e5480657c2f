#pragma once
// One open key of the registry: its hive, its path, the view it was opened in
// and whether it may be written. Typed reads and writes of values, value
// enumeration, creation and deletion of keys. Misuse and failed calls throw
// standard exceptions with short fixed texts; the operations that answer a
// question (create, open, delete_key, recreate, flush, has_value,
// delete_value) report an ordinary failure by false.
#include <cstdint>

#include <platform/registry.h>

#include <kdbase/wstring.h>

namespace corvo {

using registry_hive = int;
inline constexpr registry_hive hkey_classes_root = 1;
inline constexpr registry_hive hkey_current_user = 2;
inline constexpr registry_hive hkey_local_machine = 3;
inline constexpr registry_hive hkey_users = 4;
inline constexpr registry_hive hkey_current_config = 5;

using registry_view = int;
inline constexpr registry_view registry_view_default = 0;
inline constexpr registry_view registry_view_32 = 1;
inline constexpr registry_view registry_view_64 = 2;

// registry_key::value_kind
using registry_value_kind = int;
inline constexpr registry_value_kind registry_kind_other = 0;
inline constexpr registry_value_kind registry_kind_dword = 1;
inline constexpr registry_value_kind registry_kind_qword = 2;
inline constexpr registry_value_kind registry_kind_sz = 3;
inline constexpr registry_value_kind registry_kind_expand_sz = 4;
inline constexpr registry_value_kind registry_kind_multi_sz = 5;
inline constexpr registry_value_kind registry_kind_binary = 6;

// Registry value types for write_string_typed.
inline constexpr std::uint32_t reg_type_sz = 1;
inline constexpr std::uint32_t reg_type_expand_sz = 2;
inline constexpr std::uint32_t reg_type_multi_sz = 7;

// access
inline constexpr int registry_closed = 0;
inline constexpr int registry_read = 1;
inline constexpr int registry_read_write = 2;

// Names the maker's folder that holds the hives. Every program calls it at
// start: until then a hive has no file, and a first call straight to the
// platform's registry (not through a key) would find nothing to read.
void init_registry();

class registry_key {
public:
    registry_key();
    virtual ~registry_key();
    registry_key(const registry_key&) = delete;
    registry_key& operator=(const registry_key&) = delete;

    // Another view closes the key (the caller opens it again).
    void set_view(registry_view view);
    registry_view view() const { return view_; }
    int access() const { return access_; }
    registry_hive hive() const { return hive_; }
    wstring path() const { return path_; }

    // Paths below 255 units; create refuses an empty path, open of an empty
    // path opens the hive's root. A failure keeps the key that was open.
    bool create(registry_hive hive, const wstring& path);
    bool open(registry_hive hive, const wstring& path, int access);
    void close();
    // A key with subkeys is not deleted. Deleting this object's own key closes it.
    bool delete_key(registry_hive hive, const wstring& path);
    // Deletes and creates the key again, dropping every value.
    bool recreate();
    bool flush();

    int value_count();
    wstring value_name(int index);
    bool has_value(const wstring& name);
    registry_value_kind value_kind(const wstring& name);
    std::int32_t read_dword(const wstring& name);
    std::int64_t read_integer(const wstring& name);
    // Integers as decimal text; string types with one final NUL dropped.
    wstring read_string(const wstring& name);
    // Writers refuse a value name of 255 units or more ("invalid argument"):
    // value_name could not list it.
    void write_dword(const wstring& name, std::int32_t value);
    void write_qword(const wstring& name, std::int64_t value);
    void write_string(const wstring& name, const wstring& text);
    // type: reg_type_sz, reg_type_expand_sz or reg_type_multi_sz.
    void write_string_typed(const wstring& name, const wstring& text, std::uint32_t type);
    bool delete_value(const wstring& name);

private:
    void require_open() const;
    void require_writable() const;
    static void require_value_name(const wstring& name);
    std::uint32_t view_flag() const;
    std::uint32_t query_type(const wstring& name);
    void query_exact(const wstring& name, void* data, std::uint32_t size);

    platform::reg_key handle_;
    int access_ = registry_closed;
    registry_hive hive_ = 0;
    registry_view view_ = registry_view_default;
    wstring path_;
};

// Whether this is a 32-bit process on a 64-bit system.
bool is_wow64_process();
// The same, computed once per process.
bool running_on_wow64();

}  // namespace corvo
