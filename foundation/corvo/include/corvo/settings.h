#pragma once
// Named, typed settings behind one interface, whether they live in memory, in
// a ".cfg" file or in the registry; the typed value record and the one-line
// text form of an entry: name, "." and type name, "=", value.
#include <cstdint>
#include <vector>

#include <kdbase/wstring.h>

namespace corvo {

using value_type = std::int32_t;
inline constexpr value_type value_none = 0;
inline constexpr value_type value_str = 1;
inline constexpr value_type value_int = 2;
inline constexpr value_type value_float = 3;
inline constexpr value_type value_bool = 4;

// settings_open_mode
inline constexpr int settings_closed = 0;
inline constexpr int settings_user_read = 1;
inline constexpr int settings_user_write = 2;   // created when missing
inline constexpr int settings_common_read = 3;
inline constexpr int settings_common_write = 4; // created when missing

// "str", "int", "float", "bool" (exact) give 1-4, anything else 0.
value_type value_type_from_name(const wstring& name);
// 1-4 give their names, anything else the empty text.
wstring value_type_name(value_type type);

struct setting_value {
    bool modified = true;
    wstring text;  // type 1 only
    value_type type = value_none;
    union slot {
        std::int64_t i;
        double f;
        bool b;
    } value{0};

    // The value as text; false for type 0 and types above 4.
    bool to_text(wstring& out) const;
};

// True for "true", "yes", "1" (any case, trimmed), false for "false", "no",
// "0"; else a number compared with 0; else the default.
bool parse_bool_text(const wstring& text, bool default_value);
// The record from its text; bad number text gives 0. False only for type 0.
bool parse_setting_value(const wstring& text, value_type type, setting_value& out);
wstring int64_to_text(std::int64_t value);
std::int64_t parse_int64_or_default(const wstring& text, std::int64_t default_value);
// The text of a float value: 16 significant digits, the user's decimal separator.
wstring float_to_text(double value);
// name[.type]=value; an empty line for an empty (trimmed) name.
wstring make_setting_line(const wstring& name, const wstring& value, value_type type);
// The type of the line (1 when it names none); 0 with empty outputs for a
// line without "=" or with an empty name.
value_type split_setting_line(const wstring& line, wstring& name, wstring& value);

class settings_interface {
public:
    virtual ~settings_interface() = default;

    // Replaces this set's entries with the other's.
    virtual bool copy_from(settings_interface& other) = 0;
    virtual bool is_modified(const wstring& name) = 0;
    virtual bool is_modified() = 0;
    virtual bool set_modified(const wstring& name, bool flag) = 0;
    virtual bool set_modified_all(bool flag) = 0;
    virtual bool clear() = 0;
    virtual int count() = 0;
    virtual bool remove(const wstring& name) = 0;
    virtual value_type type_of(const wstring& name) = 0;
    // Getters never fail: a missing entry, a closed store or a value outside
    // [min, max] gives the default.
    virtual wstring get_string(const wstring& name, const wstring& default_value) = 0;
    virtual bool set_string(const wstring& name, const wstring& value) = 0;
    virtual std::int64_t get_int(const wstring& name, std::int64_t default_value, std::int64_t min,
                                 std::int64_t max) = 0;
    virtual bool set_int(const wstring& name, std::int64_t value) = 0;
    virtual double get_float(const wstring& name, double default_value) = 0;
    virtual bool set_float(const wstring& name, double value) = 0;
    virtual bool get_bool(const wstring& name, bool default_value) = 0;
    virtual bool set_bool(const wstring& name, bool value) = 0;
    virtual bool names(wstring_list& out) = 0;
    virtual bool export_entries(wstring_list& lines, bool with_types) = 0;
    virtual bool import_entries(const wstring_list& lines, bool merge) = 0;

protected:
    settings_interface() = default;
};

class store_interface : public settings_interface {
public:
    // Opens (and loads) the store of that company and product in a
    // settings_open_mode.
    virtual bool open(int mode, const wstring& company, const wstring& product) = 0;
    virtual int open_mode() = 0;
    virtual bool is_writable() = 0;  // mode 2 or 4
    virtual bool is_open() = 0;
    // Makes the persistent store match the set.
    virtual bool flush() = 0;
    // Flushes, then closes.
    virtual void close() = 0;
    // Deletes the persistent store; refused while this object is open.
    virtual bool remove_store(const wstring& company, const wstring& product, bool per_user) = 0;
    virtual wstring company() = 0;
    virtual wstring product() = 0;
};

}  // namespace corvo
