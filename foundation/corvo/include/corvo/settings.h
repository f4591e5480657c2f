#pragma once
// Named, typed settings behind one interface, whether they live in memory, in
// a ".cfg" file or in the registry; the typed value record and the one-line
// text form of an entry: name, "." and type name, "=", value.
//
// The stores share one implementation of the interface, settings_base: the
// memory store keeps the values in a map (and the file store, a memory store,
// says which file holds them), the registry store keeps them in a registry
// key.
#include <cstdint>
#include <map>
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
inline constexpr int settings_user_write = 2;  // created when missing
inline constexpr int settings_common_read = 3;
inline constexpr int settings_common_write = 4;  // created when missing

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

class store_interface : public virtual settings_interface {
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

// The settings operations, written once over the place that keeps the
// values. A place that is not open answers every getter with its default; one
// that is not writable changes nothing. Flags live here, whatever the place:
// every entry has one (its own, or the default flag that a load or
// set_modified_all gave every entry), and the store has one.
class settings_base : public virtual settings_interface {
public:
    bool copy_from(settings_interface& other) override;
    bool is_modified(const wstring& name) override;
    bool is_modified() override;
    bool set_modified(const wstring& name, bool flag) override;
    bool set_modified_all(bool flag) override;
    bool clear() override;
    int count() override;
    bool remove(const wstring& name) override;
    value_type type_of(const wstring& name) override;
    wstring get_string(const wstring& name, const wstring& default_value) override;
    bool set_string(const wstring& name, const wstring& value) override;
    std::int64_t get_int(const wstring& name, std::int64_t default_value, std::int64_t min, std::int64_t max) override;
    bool set_int(const wstring& name, std::int64_t value) override;
    double get_float(const wstring& name, double default_value) override;
    bool set_float(const wstring& name, double value) override;
    bool get_bool(const wstring& name, bool default_value) override;
    bool set_bool(const wstring& name, bool value) override;
    bool names(wstring_list& out) override;
    bool export_entries(wstring_list& lines, bool with_types) override;
    bool import_entries(const wstring_list& lines, bool merge) override;

protected:
    settings_base() = default;

    // The place of the values. None of these throws.
    virtual bool values_open() = 0;
    virtual bool values_writable() = 0;
    // The entry's value; false when the place holds no entry of that name.
    virtual bool find_value(const wstring& name, setting_value& out) = 0;
    // Stores a value in the form stored_form gave it; false when the place
    // cannot keep it.
    virtual bool store_value(const wstring& name, const setting_value& value) = 0;
    virtual bool erase_value(const wstring& name) = 0;
    // had: whether there was anything to erase.
    virtual bool erase_values(bool& had) = 0;
    // Everything the place holds under a name, entries or not.
    virtual int value_count() = 0;
    virtual bool value_names(wstring_list& out) = 0;
    // The form a value takes in the place; it is compared with the stored
    // one to tell a change.
    virtual setting_value stored_form(const setting_value& value) { return value; }
    // How a "str" value reads as a bool.
    virtual bool text_as_bool(const wstring& text, bool default_value);

    // The place's values were replaced as a whole (a load): every entry is
    // modified, and the store when it held something before.
    void values_replaced(bool had_values);
    // Every flag, the store's included, set to flag.
    void reset_flags(bool flag);

private:
    bool store(const wstring& name, const setting_value& value);

    bool modified_ = false;
    bool default_flag_ = false;
    std::map<wstring, bool> flags_;
};

}  // namespace corvo
