/*
 * Implements the typed settings interface on top of storage hooks that a store supplies:
 * find_value, store_value, erase_value, erase_values, value_names, value_count and stored_form.
 * Setters build a setting_value and pass it through store, and getters fetch one with find_value
 * and convert it to the type asked for. Modified state lives in three fields: per-name flags in
 * flags_, default_flag_ for names without their own flag, and modified_ for the store as a whole.
 */
#include <corvo/settings.h>

#include <corvo/number_text.h>

namespace corvo {

namespace {

// Values of different types never match, so int 1 and bool true compare as different.
bool same_value(const setting_value& a, const setting_value& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
        case value_str:
            return a.text == b.text;
        case value_int:
            return a.value.i == b.value.i;
        case value_float:
            return a.value.f == b.value.f;  // a NaN is always a change
        case value_bool:
            return a.value.b == b.value.b;
        default:
            return false;
    }
}

setting_value make_value(value_type type) {
    setting_value v;
    v.type = type;
    return v;
}

}  // namespace

bool settings_base::text_as_bool(const wstring& text, bool default_value) {
    return parse_bool_text(text, default_value);
}

// Existing per-name flags are dropped and every entry counts as modified. The store-wide flag is
// only ever raised here, never lowered.
void settings_base::values_replaced(bool had_values) {
    flags_.clear();
    default_flag_ = true;
    modified_ = modified_ || had_values;
}

// Flags set on individual names are forgotten, and both the default flag and the store-wide flag
// take the given value.
void settings_base::reset_flags(bool flag) {
    flags_.clear();
    default_flag_ = flag;
    modified_ = flag;
}

// Storing the value an entry already holds (in the place's own form) changes
// nothing and marks nothing.
bool settings_base::store(const wstring& name, const setting_value& value) {
    if (!values_writable()) return false;
    // The comparison uses the stored form, so setting a float on the registry compares its text
    // with the text already stored.
    const setting_value stored = stored_form(value);
    setting_value old;
    if (find_value(name, old) && same_value(old, stored)) return true;
    if (!store_value(name, stored)) return false;
    // Only a write that reached the store marks the name and the store as modified.
    flags_[name] = true;
    modified_ = true;
    return true;
}

bool settings_base::copy_from(settings_interface& other) {
    if (!values_writable()) return false;
    wstring_list lines;
    // Entries are exported with their types so each keeps its type. Importing without merge clears
    // this store first, so the result is a copy rather than a union.
    if (!other.export_entries(lines, true)) return false;
    return import_entries(lines, false);
}

bool settings_base::is_modified(const wstring& name) {
    setting_value v;
    if (!values_open() || !find_value(name, v)) return false;
    auto it = flags_.find(name);
    // A name never flagged individually reports default_flag_, which reset_flags sets for all
    // entries at once.
    return it != flags_.end() ? it->second : default_flag_;
}

bool settings_base::is_modified() {
    return values_open() && modified_;
}

bool settings_base::set_modified(const wstring& name, bool flag) {
    setting_value v;
    if (!values_open() || !find_value(name, v)) return false;
    flags_[name] = flag;
    // A false flag clears only this name; the store-wide flag stays set until set_modified_all
    // lowers it.
    modified_ = modified_ || flag;
    return true;
}

bool settings_base::set_modified_all(bool flag) {
    if (!values_open()) return false;
    reset_flags(flag);
    return true;
}

bool settings_base::clear() {
    if (!values_writable()) return false;
    bool had = false;
    const bool ok = erase_values(had);
    // Dropping entries is a change that must be saved.
    flags_.clear();
    modified_ = modified_ || had;
    // From here on, names without their own flag report the store's modified state.
    default_flag_ = modified_;
    return ok;
}

int settings_base::count() {
    return values_open() ? value_count() : 0;
}

bool settings_base::remove(const wstring& name) {
    // A failed erase returns false and leaves the flags unchanged.
    if (!values_writable() || !erase_value(name)) return false;
    flags_.erase(name);
    modified_ = true;
    return true;
}

value_type settings_base::type_of(const wstring& name) {
    setting_value v;
    return values_open() && find_value(name, v) ? v.type : value_none;
}

wstring settings_base::get_string(const wstring& name, const wstring& default_value) {
    setting_value v;
    wstring text;
    if (!values_open() || !find_value(name, v) || !v.to_text(text)) return default_value;
    return text;
}

std::int64_t settings_base::get_int(const wstring& name, std::int64_t default_value, std::int64_t min,
                                    std::int64_t max) {
    setting_value e;
    if (!values_open() || !find_value(name, e)) return default_value;
    std::int64_t v;
    switch (e.type) {
        case value_str:
            // Text that does not parse yields the default, which is then range-checked like any
            // other value.
            v = parse_int64_or_default(e.text, default_value);
            break;
        case value_int:
            v = e.value.i;
            break;
        case value_float:
            // -2^63 <= f < 2^63, truncated toward zero; a NaN fails both tests.
            if (!(e.value.f >= -9223372036854775808.0 && e.value.f < 9223372036854775808.0)) return default_value;
            v = static_cast<std::int64_t>(e.value.f);
            break;
        case value_bool:
            v = e.value.b ? 1 : 0;
            break;
        default:
            return default_value;
    }
    // Out-of-range values give the default, not the nearest bound: 15 with min 0 and max 10
    // returns the default.
    return (v < min || v > max) ? default_value : v;
}

double settings_base::get_float(const wstring& name, double default_value) {
    setting_value e;
    if (!values_open() || !find_value(name, e)) return default_value;
    switch (e.type) {
        case value_str: {
            double v = 0.0;
            return parse_double_w(e.text, v, u"", u"") > 0 ? v : default_value;
        }
        case value_int:
            return static_cast<double>(e.value.i);
        case value_float:
            return e.value.f;
        case value_bool:
            return e.value.b ? 1.0 : 0.0;
        default:
            return default_value;
    }
}

bool settings_base::get_bool(const wstring& name, bool default_value) {
    setting_value e;
    if (!values_open() || !find_value(name, e)) return default_value;
    switch (e.type) {
        case value_str:
            return text_as_bool(e.text, default_value);
        case value_int:
            return e.value.i != 0;
        case value_float:
            return e.value.f != 0.0;  // a NaN counts as true
        case value_bool:
            return e.value.b;
        default:
            return default_value;
    }
}

bool settings_base::set_string(const wstring& name, const wstring& value) {
    setting_value v = make_value(value_str);
    v.text = value;
    return store(name, v);
}

bool settings_base::set_int(const wstring& name, std::int64_t value) {
    setting_value v = make_value(value_int);
    v.value.i = value;
    return store(name, v);
}

bool settings_base::set_float(const wstring& name, double value) {
    setting_value v = make_value(value_float);
    v.value.f = value;
    return store(name, v);
}

bool settings_base::set_bool(const wstring& name, bool value) {
    setting_value v = make_value(value_bool);
    v.value.b = value;
    return store(name, v);
}

bool settings_base::names(wstring_list& out) {
    out.clear();
    return values_open() && value_names(out);
}

bool settings_base::export_entries(wstring_list& lines, bool with_types) {
    lines.clear();
    wstring_list all;
    if (!values_open() || !value_names(all)) return false;
    for (const auto& name : all) {
        setting_value v;
        wstring text;
        // Values that are no entries (binary registry data) have no line.
        if (!find_value(name, v) || !v.to_text(text)) continue;
        // Names are written unchanged. With with_types false the suffix is left off, so every line
        // reads back as a string.
        lines.push_back(make_setting_line(name, text, with_types ? v.type : value_none));
    }
    return true;
}

// Each line is stored as its setter stores it; a line that is no entry line
// is skipped, and a value the place refuses ends the import with false.
bool settings_base::import_entries(const wstring_list& lines, bool merge) {
    if (!values_writable()) return false;
    if (!merge && !clear()) return false;
    for (const auto& line : lines) {
        wstring name, text;
        const value_type type = split_setting_line(line, name, text);
        setting_value record;
        // A line without '=', or with an empty name, gives value_none and is skipped; bad numbers
        // still import as 0.
        if (!parse_setting_value(text, type, record)) continue;
        // Entries stored before the failure stay in place.
        if (!store(name, record)) return false;
    }
    return true;
}

}  // namespace corvo
