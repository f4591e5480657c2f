#pragma once
// A settings set kept as the values of the registry key
// "Software\<company>\<product>" under HKEY_CURRENT_USER (modes 1, 2) or
// HKEY_LOCAL_MACHINE (modes 3, 4). Values are read and written in the registry
// at once; only the modified flags live in memory. No operation throws.
#include <memory>

#include <corvo/registry_key.h>
#include <corvo/settings.h>

namespace corvo {

// "Software\" + company + "\" + product; "Software\" + product without a company.
wstring settings_key_path(const wstring& company, const wstring& product);

class registry_store : public settings_base, public store_interface {
public:
    registry_store();
    ~registry_store() override;
    registry_store(const registry_store&) = delete;
    registry_store& operator=(const registry_store&) = delete;

    bool open(int mode, const wstring& company, const wstring& product) override;
    int open_mode() override { return mode_; }
    bool is_writable() override { return mode_ == settings_user_write || mode_ == settings_common_write; }
    bool is_open() override { return mode_ != settings_closed; }
    bool flush() override;
    void close() override;
    // Reports whether the product's key was deleted; the company's key is
    // then removed too when nothing else is left in it.
    bool remove_store(const wstring& company, const wstring& product, bool per_user) override;
    wstring company() override { return company_; }
    wstring product() override { return product_; }

protected:
    // The values of the key: integers (REG_DWORD, REG_QWORD) are "int"
    // entries, strings "str" entries; a float is kept as its text and a bool
    // as an integer. Every value is read anew from the registry.
    bool values_open() override { return is_open(); }
    bool values_writable() override { return is_writable(); }
    bool find_value(const wstring& name, setting_value& out) override;
    bool store_value(const wstring& name, const setting_value& value) override;
    bool erase_value(const wstring& name) override;
    // Value by value, so that the key stays open.
    bool erase_values(bool& had) override;
    int value_count() override;
    bool value_names(wstring_list& out) override;
    setting_value stored_form(const setting_value& value) override;
    // A string reads as a bool through its number: "true" gives the default.
    bool text_as_bool(const wstring& text, bool default_value) override;

private:
    std::unique_ptr<registry_key> key_;
    int mode_ = settings_closed;
    wstring company_;
    wstring product_;
};

// The platform's own store: the registry store.
class native_store : public registry_store {
public:
    native_store();
    ~native_store() override;
};

}  // namespace corvo
