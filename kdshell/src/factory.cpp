/*
 * Implements the class factory that the exported entry point hands out. QueryInterface gives out
 * its IClassFactory face with one reference, and Release deletes the factory when its count falls
 * to zero. CreateInstance builds a shell_menu of the factory's own kind and returns the interface
 * the caller asked for.
 */
#include "com_objects.h"

#include <new>

namespace kdshell {

com::HRESULT shell_menu_factory::QueryInterface(com::REFIID riid, void** out) {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    if (riid == com::IID_IUnknown || riid == com::IID_IClassFactory) {
        *out = static_cast<com::IClassFactory*>(this);
        AddRef();
        return com::S_OK;
    }
    return com::E_NOINTERFACE;
}

com::ULONG shell_menu_factory::AddRef() {
    return ++refs_;
}

com::ULONG shell_menu_factory::Release() {
    const com::ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

com::HRESULT shell_menu_factory::CreateInstance(com::IUnknown* outer, com::REFIID riid, void** out) {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    // Aggregation is refused: a menu cannot be the inner part of another object.
    if (outer != nullptr) return com::CLASS_E_NOAGGREGATION;
    try {
        auto* menu = new shell_menu(kind_);
        const com::HRESULT hr = menu->QueryInterface(riid, out);
        if (com::FAILED(hr)) {
            delete menu;  // nobody holds it: its count is still 0
            *out = nullptr;
        }
        return hr;
    } catch (...) {
        return com::E_OUTOFMEMORY;
    }
}

com::HRESULT shell_menu_factory::LockServer(com::BOOL) {
    return com::S_OK;
}

}  // namespace kdshell
