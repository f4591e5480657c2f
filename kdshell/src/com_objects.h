#pragma once
// The extension's two COM objects: the class factory and the context menu.
// Both count in the module's live objects from construction to destruction;
// reference counts are atomic, since the file manager may call from any thread.
#include <atomic>

#include <kdshell/com.h>
#include <sysint/request.h>

#include "module.h"

namespace kdshell {

class com_object_base {
public:
    com_object_base() { object_created(); }
    com_object_base(const com_object_base&) = delete;
    com_object_base& operator=(const com_object_base&) = delete;
    virtual com::HRESULT QueryInterface(com::REFIID riid, void** out) = 0;
    virtual com::ULONG AddRef() = 0;
    virtual com::ULONG Release() = 0;
    virtual ~com_object_base() { object_destroyed(); }
};

class shell_menu_factory final : public com_object_base, public com::IClassFactory {
public:
    explicit shell_menu_factory(shell_menu_kind kind) : kind_(kind) {}
    com::HRESULT QueryInterface(com::REFIID riid, void** out) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;
    com::HRESULT CreateInstance(com::IUnknown* outer, com::REFIID riid, void** out) override;
    com::HRESULT LockServer(com::BOOL lock) override;

private:
    std::atomic<com::ULONG> refs_{0};
    shell_menu_kind kind_;
};

// The command offsets: menu item id = the host's first id + offset.
enum class shell_menu_command : com::UINT {
    wipe_files = 1,
    wipe_drive = 2,
    clean_drive = 3,
    admin = 4,
    wipe_swap = 5,
    settings = 6,
    help = 7,
    update = 8,
    about = 9,
};
// Ids claimed by a menu: the highest offset plus one.
inline constexpr com::UINT shell_menu_id_count = 10;

class shell_menu final : public com_object_base, public com::IShellExtInit, public com::IContextMenu {
public:
    explicit shell_menu(shell_menu_kind kind);
    com::HRESULT QueryInterface(com::REFIID riid, void** out) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;

    com::HRESULT Initialize(const void* folder, com::IDataObject* data, void* key) override;
    com::HRESULT QueryContextMenu(com::HMENU menu, com::UINT index, com::UINT first, com::UINT last,
                                  com::UINT flags) override;
    com::HRESULT InvokeCommand(const com::CMINVOKECOMMANDINFO* info) override;
    com::HRESULT GetCommandString(com::UINT_PTR id, com::UINT type, com::UINT* reserved, char* name,
                                  com::UINT size) override;

private:
    std::atomic<com::ULONG> refs_{0};
    shell_menu_kind kind_;
    unsigned item_count_ = 0;
    corvo::wstring selection_;  // every path followed by one U+0000
    kdura::command_request launcher_;
};

// Reads the drop block of the data object into selection; the number of
// paths it named (a path that could not be copied still counts).
unsigned read_drop_files(com::IDataObject* data, corvo::wstring& selection);

bool insert_menu_item(com::HMENU menu, const corvo::wstring& label, com::UINT position, com::UINT id, com::UINT state);
bool insert_menu_separator(com::HMENU menu, com::UINT position);
com::HMENU insert_submenu(com::HMENU menu, const corvo::wstring& label, com::UINT position, com::UINT state);

}  // namespace kdshell
