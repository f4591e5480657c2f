// The library's two entry points and its start-up. Everything else in the
// library is hidden.
#include <corvo/environment.h>
#include <corvo/registry_key.h>
#include <sysint/shellext_registration.h>

#include <array>

#include "com_objects.h"

namespace com = kdshell::com;

extern "C" __attribute__((visibility("default"))) com::HRESULT DllGetClassObject(com::REFCLSID clsid, com::REFIID riid,
                                                                                 void** out);
extern "C" __attribute__((visibility("default"))) com::HRESULT DllCanUnloadNow();

namespace kdshell {
namespace {

struct class_entry {
    com::CLSID id;
    shell_menu_kind kind;
};

const std::array<class_entry, 3>& class_table() {
    static const std::array<class_entry, 3> table = [] {
        std::array<class_entry, 3> t{};
        const shell_menu_kind kinds[] = {shell_menu_kind::files, shell_menu_kind::drives, shell_menu_kind::background};
        for (std::size_t i = 0; i < t.size(); ++i) {
            t[i].kind = kinds[i];
            com::parse_guid(kdura::shellext_class_id(static_cast<int>(kinds[i])), t[i].id);
        }
        return t;
    }();
    return table;
}

// The work of a process attach: the foundation's start-up and the module's
// folder. It runs before the dynamic initialisers of the static libraries
// linked after this file, so everything it reaches must be constant-
// initialised or built on first use; the table waits for the first request.
__attribute__((constructor)) void on_load() {
    try {
        corvo::init_app_dir();
        corvo::init_registry();
    } catch (...) {
    }
    attach_module(reinterpret_cast<const void*>(&DllCanUnloadNow));
}

}  // namespace
}  // namespace kdshell

com::HRESULT DllGetClassObject(com::REFCLSID clsid, com::REFIID riid, void** out) {
    using namespace kdshell;
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    try {
        load_shell_translations();
        if (!kdura::shellext_is_registered()) return com::CLASS_E_CLASSNOTAVAILABLE;
        const class_entry* entry = nullptr;
        for (const auto& e : class_table())
            if (e.id == clsid) entry = &e;
        if (entry == nullptr) return com::CLASS_E_CLASSNOTAVAILABLE;

        // The menu follows the language last stored, without a reload.
        select_language();

        auto* factory = new shell_menu_factory(entry->kind);
        const com::HRESULT hr = factory->QueryInterface(riid, out);
        if (com::FAILED(hr)) {
            delete factory;
            *out = nullptr;
        }
        return hr;
    } catch (...) {
        return com::E_OUTOFMEMORY;
    }
}

com::HRESULT DllCanUnloadNow() {
    return kdshell::live_object_count() != 0 ? com::S_FALSE : com::S_OK;
}
