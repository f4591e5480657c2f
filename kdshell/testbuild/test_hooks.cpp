// Built only into the test copy of the extension.
#include "test_hooks.h"

#include <platform/registry.h>

#include "../src/module.h"

namespace {

// A field left at its default (-1 or null) passes the call on to the system's own facts, so a test
// overrides only what it sets.
class test_facts : public kdshell::shell_facts {
public:
    int elevation_ = -1;
    bool (*system_drive_)(const char16_t*) = nullptr;
    int elevation() override { return elevation_ >= 0 ? elevation_ : shell_facts::elevation(); }
    bool on_system_drive(const corvo::wstring& path) override {
        return system_drive_ ? system_drive_(path.c_str()) : shell_facts::on_system_drive(path);
    }
    void (*tell_user_)(const char16_t*) = nullptr;
    void tell_user(const corvo::wstring& text) override {
        if (tell_user_)
            tell_user_(text.c_str());
        else
            shell_facts::tell_user(text);
    }
};

// A single instance for the process, built on first use and handed to set_facts; each later setup
// changes its fields in place.
test_facts& facts() {
    static test_facts f;
    return f;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void kdshell_test_setup(const kdshell_test_hooks* hooks) {
    if (hooks == nullptr) return;
    // A null registry root keeps the root already in effect, while starter is passed on as it is,
    // null included.
    if (hooks->registry_root != nullptr) platform::reg_set_root(hooks->registry_root);
    kdura::set_starter(hooks->starter);
    facts().elevation_ = hooks->elevation;
    facts().system_drive_ = hooks->on_system_drive;
    facts().tell_user_ = hooks->tell_user;
    kdshell::set_facts(&facts());
}
