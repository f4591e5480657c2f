#pragma once
// The file manager's side of the context-menu extension, shared by the
// desktop's host module and the tests: it finds the handler of a selection
// through the registry (handler key, approval, the user's class key naming
// the library), loads that library, asks it for the menu of the selection,
// records the menu as the library filled it, and invokes the chosen command.
// No menu of its own: what the user sees is what the library inserted.
// Failure convention: empty results with a reason in `why`; HRESULTs from the
// library are passed on.
#include <memory>
#include <string>
#include <vector>

#include <kdbase/wstring.h>
#include <kdshell/com.h>
#include <platform/module.h>

namespace kdshell::host {

// The menu kinds the handlers are registered for.
inline constexpr int kind_background = 0;
inline constexpr int kind_files = 1;
inline constexpr int kind_drives = 2;

// The kind a selection of local paths calls for: drives when every path is
// the root of a mounted volume, files and folders when none is, -1 for an
// empty selection or a mix of both.
int selection_kind(const std::vector<std::string>& paths);

struct handler {
    corvo::wstring class_id;  // with braces
    std::string library;      // absolute path of the library
};
// The handler of a kind: its key under HKCR, its approval (the exact
// handler name) and the user's server key with an absolute library path.
bool find_handler(int kind, handler& out, std::string& why);

// A library loaded once per process and kept, with its two entry points.
struct loaded_library {
    std::string path;
    platform::loaded_module module;
    com::DllGetClassObjectFn get_class_object = nullptr;
    com::DllCanUnloadNowFn can_unload_now = nullptr;
};
loaded_library* load_library(const std::string& path, std::string& why);

// One item of a menu as the library inserted it.
struct menu_entry {
    enum class type { item, separator, submenu };
    type kind = type::item;
    com::UINT id = 0;
    bool greyed = false;
    corvo::wstring label;
    std::vector<menu_entry> children;  // a submenu's items
};

// The ids the host offers to the library.
inline constexpr com::UINT first_command_id = 1;
inline constexpr com::UINT last_command_id = 0x7FFF;

// One context menu: created for a selection, filled once, invoked at most
// once; the library's menu object is released with the session.
class menu_session {
public:
    // paths: the selection (empty for a folder's background); the library
    // may use the ids first..last.
    static std::unique_ptr<menu_session> open(int kind, const std::vector<corvo::wstring>& paths, com::UINT flags,
                                              std::string& why, com::UINT first = first_command_id,
                                              com::UINT last = last_command_id);
    ~menu_session();
    menu_session(const menu_session&) = delete;
    menu_session& operator=(const menu_session&) = delete;

    const std::vector<menu_entry>& entries() const { return entries_; }
    com::HRESULT query_result() const { return query_result_; }
    // Invokes the item of that id (an id the library inserted); window may be null.
    com::HRESULT invoke(com::UINT id, com::IWindow* window = nullptr);

private:
    menu_session() = default;
    com::IContextMenu* menu_ = nullptr;
    com::UINT first_ = first_command_id;
    std::vector<menu_entry> entries_;
    com::HRESULT query_result_ = com::S_OK;
};

// The label as shown: "&" marks removed ("&&" is one "&").
corvo::wstring plain_label(const corvo::wstring& label);

}  // namespace kdshell::host
