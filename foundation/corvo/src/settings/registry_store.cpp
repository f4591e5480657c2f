/*
 * Serves settings from one registry key per product, turning the settings layer's typed values
 * into registry values and back. open picks the hive from the mode and then creates or opens the
 * key. The value hooks then act on that key and turn each exception from registry_key into a false
 * or zero result. Floats and bools have no registry form, so stored_form maps them to text and
 * integers, and store_value then picks a dword or qword by range.
 */
#include <corvo/registry_store.h>

#include <exception>
#include <limits>

namespace corvo {

// Example: company "Co" and product "App" give Software\Co\App, while an empty company gives
// Software\App.
wstring settings_key_path(const wstring& company, const wstring& product) {
    if (company.empty()) return u"Software\\" + product;
    return u"Software\\" + company + u"\\" + product;
}

registry_store::registry_store() : key_(std::make_unique<registry_key>()) {}

registry_store::~registry_store() {
    try {
        close();
    } catch (...) {
        // Nothing to report from a destructor.
    }
}

bool registry_store::open(int mode, const wstring& company, const wstring& product) {
    // Only the mode range and an empty product are checked here. The store is closed before the
    // new key is tried, so a failed open leaves it closed.
    if (mode < settings_user_read || mode > settings_common_write || product.empty()) return false;
    close();
    registry_hive hive =
        (mode == settings_common_read || mode == settings_common_write) ? hkey_local_machine : hkey_current_user;
    try {
        wstring path = settings_key_path(company, product);
        // Write modes create the key, and read modes open it read-only. A path too long for
        // registry_key throws, and the catch below turns that into a failed open.
        bool ok = (mode == settings_user_write || mode == settings_common_write)
                      ? key_->create(hive, path)
                      : key_->open(hive, path, registry_read);
        if (!ok) return false;
    } catch (const std::exception&) {
        key_->close();
        return false;
    }
    mode_ = mode;
    company_ = company;
    product_ = product;
    // Values that were there before count as modified until the caller says otherwise.
    reset_flags(true);
    return true;
}

void registry_store::close() {
    if (mode_ == settings_closed) return;
    key_->close();
    mode_ = settings_closed;
    reset_flags(false);
}

bool registry_store::flush() {
    if (!is_writable()) return false;
    try {
        return key_->flush();
    } catch (const std::exception&) {
        return false;
    }
}

bool registry_store::remove_store(const wstring& company, const wstring& product, bool per_user) {
    // Refused while this store is open. The deletion uses a separate key object, so it does not
    // touch this store's key.
    if (is_open() || product.empty()) return false;
    try {
        registry_key k;
        registry_hive hive = per_user ? hkey_current_user : hkey_local_machine;
        if (!k.delete_key(hive, settings_key_path(company, product))) return false;
        // Best effort: other products may still live under the company.
        if (!company.empty()) k.delete_key(hive, u"Software\\" + company);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Missing values, and kinds other than numbers and strings such as binary data, are reported as
// not found. Such values therefore have no type, no text and no export line.
bool registry_store::find_value(const wstring& name, setting_value& out) {
    try {
        if (!key_->has_value(name)) return false;
        switch (key_->value_kind(name)) {
            case registry_kind_dword:
            case registry_kind_qword:
                out.type = value_int;
                out.value.i = key_->read_integer(name);
                return true;
            case registry_kind_sz:
            case registry_kind_expand_sz:
            case registry_kind_multi_sz:
                out.type = value_str;
                out.text = key_->read_string(name);
                return true;
            default:
                return false;
        }
    } catch (const std::exception&) {
        return false;
    }
}

// Example: a bool true becomes int 1 and a float becomes its text, so reading back gives value_int
// or value_str rather than the type that was set.
setting_value registry_store::stored_form(const setting_value& value) {
    setting_value v;
    switch (value.type) {
        case value_float:
            v.type = value_str;
            v.text = float_to_text(value.value.f);
            return v;
        case value_bool:
            v.type = value_int;
            v.value.i = value.value.b ? 1 : 0;
            return v;
        default:
            return value;
    }
}

bool registry_store::store_value(const wstring& name, const setting_value& value) {
    try {
        if (value.type == value_str) {
            key_->write_string(name, value.text);
            return true;
        }
        if (value.type != value_int) return false;
        const std::int64_t i = value.value.i;
        // Values that fit in 32 bits go to a dword and all others to a qword: -5 is stored as a
        // dword, 3000000000 as a qword.
        if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
            key_->write_dword(name, static_cast<std::int32_t>(i));
        else
            key_->write_qword(name, i);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool registry_store::erase_value(const wstring& name) {
    try {
        return key_->delete_value(name);
    } catch (const std::exception&) {
        return false;
    }
}

bool registry_store::erase_values(bool& had) {
    had = false;
    try {
        // A deleted and recreated key would leave a closed key behind when
        // the second step failed.
        wstring_list all;
        if (!value_names(all)) return false;
        had = !all.empty();
        bool ok = true;
        // delete_value is called before the && so every name is tried even after a failure; ok
        // records whether all deletions succeeded.
        for (const auto& name : all) ok = key_->delete_value(name) && ok;
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

int registry_store::value_count() {
    try {
        return key_->value_count();
    } catch (const std::exception&) {
        return 0;
    }
}

bool registry_store::value_names(wstring_list& out) {
    out.clear();
    try {
        const int n = key_->value_count();
        for (int i = 0; i < n; ++i) out.push_back(key_->value_name(i));
        return true;
    } catch (const std::exception&) {
        // The list is emptied on failure so callers never see a partial listing.
        out.clear();
        return false;
    }
}

bool registry_store::text_as_bool(const wstring& text, bool default_value) {
    // Text is read only as an integer: "2" is true, "0" is false, and words such as "yes" fall
    // back to the default.
    return parse_int64_or_default(text, default_value ? 1 : 0) != 0;
}

native_store::native_store() = default;
native_store::~native_store() = default;

}  // namespace corvo
