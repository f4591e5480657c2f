/*
 * Builds the file manager's context menus and carries out their commands. Initialize stores the
 * dropped paths and their number in selection_ and item_count_. QueryContextMenu then inserts the
 * kind's own items and an options submenu, each with the id first plus a shell_menu_command
 * offset. InvokeCommand maps the chosen offset back to a command and either starts kdura through
 * launcher_, or opens a web page. For a launch, the payload carries the selection and the centre
 * of the calling window. Elevated starts run on a detached thread that counts as a live object, so
 * the library stays loaded until the thread finishes.
 */
#include "com_objects.h"

#include <corvo/charset.h>
#include <corvo/path.h>
#include <platform/fs.h>
#include <sysint/os_facts.h>

#include <cstring>
#include <thread>

namespace kdshell {

namespace {

// The label that insert_menu_item turns into a separator instead of a text item, so a translated
// text equal to it would also become a separator.
constexpr char16_t separator_label[] = u"--";

// Releases a storage medium when the scope ends, also on an exception.
struct medium_guard {
    // Held by reference, so the guard releases the very medium that GetData filled, whichever
    // return the function leaves through.
    com::STGMEDIUM& medium;
    ~medium_guard() { com::ReleaseStgMedium(&medium); }
};

// Each path in the selection is followed by one U+0000, so the text before the first one is the
// first path; "/a\0/b\0" gives "/a", and an empty selection gives an empty path.
corvo::wstring first_path(const corvo::wstring& selection) {
    return selection.substr(0, selection.find(u'\0'));
}

}  // namespace

// Returns 0 and leaves selection empty in these cases: data is null, it offers no drop list in
// global memory, or the drop block names no path.
unsigned read_drop_files(com::IDataObject* data, corvo::wstring& selection) {
    selection.clear();
    if (data == nullptr) return 0;
    // Asks only for the whole content as a drop file list in global memory; lindex -1 means all of
    // it.
    com::FORMATETC format{com::CF_HDROP, nullptr, com::DVASPECT_CONTENT, -1, com::TYMED_HGLOBAL};
    com::STGMEDIUM medium{};
    if (com::FAILED(data->GetData(&format, &medium))) return 0;
    medium_guard guard{medium};
    // The guard already exists at this check, so a medium of another kind is released as well.
    if (medium.tymed != com::TYMED_HGLOBAL || medium.hGlobal == nullptr) return 0;

    com::UINT n = 0;
    selection = com::drop_path_list(medium.hGlobal, n);
    // When no path was named, whatever drop_path_list returned is discarded, keeping selection
    // empty whenever the count is 0.
    if (n == 0) selection.clear();
    return n;
}

bool insert_menu_item(com::HMENU menu, const corvo::wstring& label, com::UINT position, com::UINT id, com::UINT state) {
    if (menu == nullptr) return false;
    com::MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    // A separator gets only its type; the id and state it masks in stay at zero.
    if (label == separator_label) {
        info.fMask = com::MIIM_FTYPE | com::MIIM_STATE | com::MIIM_ID;
        info.fType = com::MFT_SEPARATOR;
    } else {
        info.fMask = com::MIIM_STATE | com::MIIM_ID | com::MIIM_STRING;
        info.fType = com::MFT_STRING;
        info.fState = state;
        info.wID = id;
        info.dwTypeData = label.c_str();
        // cch is the label's length in UTF-16 units without the terminator; dwTypeData points into
        // label, which must outlive the call.
        info.cch = static_cast<com::UINT>(label.size());
    }
    // The 1 makes position an index among the menu's items rather than a command id.
    return menu->InsertMenuItemW(position, 1, &info) != 0;
}

bool insert_menu_separator(com::HMENU menu, com::UINT position) {
    return insert_menu_item(menu, separator_label, position, 0, 0);
}

// Returns the popup into which the caller inserts the submenu's items. The result is null if the
// menu is null, the popup cannot be made or the insertion fails; insert_menu_item given that null
// menu just returns false.
com::HMENU insert_submenu(com::HMENU menu, const corvo::wstring& label, com::UINT position, com::UINT state) {
    if (menu == nullptr) return nullptr;
    com::HMENU sub = menu->CreatePopupMenu();
    if (sub == nullptr) return nullptr;
    com::MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    // Unlike a plain item, this one carries no command id of its own; it only opens the popup
    // given in hSubMenu.
    info.fMask = com::MIIM_STATE | com::MIIM_ID | com::MIIM_SUBMENU | com::MIIM_STRING;
    info.fType = com::MFT_STRING;
    info.fState = state;
    info.hSubMenu = sub;
    info.dwTypeData = label.c_str();
    info.cch = static_cast<com::UINT>(label.size());
    return menu->InsertMenuItemW(position, 1, &info) != 0 ? sub : nullptr;
}

namespace {

// Starts kdura; a start that failed is told to the user, except an elevated
// one whose program is there: the user refused or cancelled the authentication.
bool launch_kdura(kdura::command_request& launcher, std::uint32_t code, bool elevate,
                  const kdura::request_payload& payload) {
    if (launcher.launch(u"kdura", code, elevate, payload)) return true;
    // The program counts as there when its path converts, its status can be read, and it is a
    // regular file with at least one execute bit (0111) set.
    platform::fs::node_status st;
    const std::string program = corvo::to_narrow_default(launcher.exe_folder() + u"kdura");
    const bool runnable = !program.empty() && platform::fs::status(program, st) == 0 &&
                          st.kind == platform::fs::node_kind::regular && (st.mode & 0111) != 0;
    if (!elevate || !runnable) facts().tell_user(tr_tag(u"CXT_MSG_NOT_STARTED", product_name));
    return false;
}

// The elevated start waits for the user's authentication: it runs on a thread
// of its own, which counts as a live object until it has its outcome, so the
// library stays loaded for it.
void start_elevated_kdura(const kdura::command_request& launcher, const kdura::request_payload& payload) {
    // Counted before the thread exists, so DllCanUnloadNow cannot see zero while the thread is
    // starting; if creating the thread throws, the count is undone and the exception passes on.
    object_created();
    try {
        // The thread works on its own copies of launcher and payload, because the menu that owns
        // launcher_ may be released before the authentication ends.
        std::thread([launcher = kdura::command_request(launcher), payload]() mutable {
            try {
                // cmd_none with elevation: kdura is started without a command, only with raised
                // rights.
                launch_kdura(launcher, kdura::cmd_none, true, payload);
            } catch (...) {
            }
            // Reached after an exception too, so the count is undone in every outcome.
            object_destroyed();
        }).detach();
    } catch (...) {
        object_destroyed();
        throw;
    }
}

}  // namespace

// kdura is looked for in the library's folder, as attach_module recorded it at load time.
shell_menu::shell_menu(shell_menu_kind kind) : kind_(kind), launcher_(u".tmp") {
    launcher_.set_extension(u".kdura");
    launcher_.set_exe_folder(module_folder());
}

com::HRESULT shell_menu::QueryInterface(com::REFIID riid, void** out) {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    // IUnknown is served through the IShellExtInit base, so both requests return the same pointer,
    // as COM identity requires.
    if (riid == com::IID_IUnknown || riid == com::IID_IShellExtInit)
        *out = static_cast<com::IShellExtInit*>(this);
    else if (riid == com::IID_IContextMenu)
        *out = static_cast<com::IContextMenu*>(this);
    else
        return com::E_NOINTERFACE;
    // The reference is taken for the caller; a new object starts at 0, so the first successful
    // query brings it to 1.
    AddRef();
    return com::S_OK;
}

com::ULONG shell_menu::AddRef() {
    return ++refs_;
}

com::ULONG shell_menu::Release() {
    const com::ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Refuses while the translation table is not loaded, because every item text comes from it; the
// folder and key arguments are ignored.
com::HRESULT shell_menu::Initialize(const void*, com::IDataObject* data, void*) {
    try {
        if (!translations_loaded()) return com::E_FAIL;
        // Each call replaces the earlier selection and count.
        item_count_ = read_drop_files(data, selection_);
        return com::S_OK;
    } catch (...) {
        return com::E_FAIL;
    }
}

com::HRESULT shell_menu::QueryContextMenu(com::HMENU menu, com::UINT index, com::UINT first, com::UINT last,
                                          com::UINT flags) {
    try {
        // For default-only, verbs-only or no-verbs queries, nothing is added and zero ids are
        // reported as used.
        constexpr com::UINT no_items = com::CMF_DEFAULTONLY | com::CMF_VERBSONLY | com::CMF_NOVERBS;
        if ((flags & no_items) != 0) return com::make_success(0);
        if (menu == nullptr) return com::E_INVALIDARG;
        // Every id this menu inserts must lie in the host's range.
        if (last < first || last - first < shell_menu_id_count - 1) return com::make_success(0);
        // Ids run from first+1 to first+9. For example, with first 100, last must be at least 109,
        // since 109 - 100 = 9 = shell_menu_id_count - 1; a last of 108 adds nothing.
        auto id = [first](shell_menu_command c) { return first + static_cast<com::UINT>(c); };

        com::UINT position = index;
        if (kind_ == shell_menu_kind::files && item_count_ > 0) {
            // A single path also takes the plural label when get_path_kind returns 2 for it; any
            // other kind takes the singular one.
            const bool several = item_count_ >= 2 || corvo::get_path_kind(first_path(selection_)) == 2;
            insert_menu_separator(menu, position);
            insert_menu_item(menu, tr(several ? u"CXT_MENU_WIPE_FILES" : u"CXT_MENU_WIPE_FILE"), position + 1,
                             id(shell_menu_command::wipe_files), com::MFS_ENABLED);
            position += 2;
        } else if (kind_ == shell_menu_kind::drives && item_count_ > 0) {
            // Wipe drive is greyed when two or more drives are selected or when the first one is
            // on the system drive; clean drive stays enabled in both cases.
            const bool greyed = item_count_ >= 2 || facts().on_system_drive(first_path(selection_));
            insert_menu_separator(menu, position);
            insert_menu_item(menu, tr(u"CXT_MENU_WIPE_DRIVE"), position + 1, id(shell_menu_command::wipe_drive),
                             greyed ? com::MFS_GRAYED : com::MFS_ENABLED);
            insert_menu_item(menu, tr(u"CXT_MENU_CLEAN_DRIVE"), position + 2, id(shell_menu_command::clean_drive),
                             com::MFS_ENABLED);
            position += 3;
        } else if (kind_ == shell_menu_kind::background && item_count_ == 0) {
            insert_menu_separator(menu, position);
            position += 1;
        } else {
            return com::make_success(0);
        }

        // State 0 leaves the submenu enabled. If the submenu could not be made, options is null
        // and every insertion into it below does nothing.
        com::HMENU options = insert_submenu(menu, tr_tag(u"CXT_MENU_OPTIONS", product_name), position, 0);
        insert_menu_separator(menu, position + 1);
        com::UINT sub = 0;
        // The admin item is added only when the elevation state differs from elevation_default;
        // sub counts positions inside the popup only for items actually added.
        if (facts().elevation() != kdura::elevation_default)
            insert_menu_item(options, tr(u"CXT_MENU_ADMIN"), sub++, id(shell_menu_command::admin), com::MFS_ENABLED);
        insert_menu_item(options, tr(u"CXT_MENU_WIPE_SWAP"), sub++, id(shell_menu_command::wipe_swap), com::MFS_GRAYED);
        insert_menu_separator(options, sub++);
        insert_menu_item(options, tr(u"CXT_MENU_SETTINGS"), sub++, id(shell_menu_command::settings), com::MFS_ENABLED);
        insert_menu_separator(options, sub++);
        insert_menu_item(options, tr(u"CXT_MENU_HELP"), sub++, id(shell_menu_command::help), com::MFS_ENABLED);
        insert_menu_item(options, tr(u"CXT_MENU_UPDATE"), sub++, id(shell_menu_command::update), com::MFS_ENABLED);
        insert_menu_item(options, tr_tag(u"CXT_MENU_ABOUT", product_name), sub++, id(shell_menu_command::about),
                         com::MFS_ENABLED);
        // Reports 10 even when admin was left out, so the host reserves first to first+9; first+0
        // itself is never inserted.
        return com::make_success(shell_menu_id_count);
    } catch (...) {
        return com::E_FAIL;
    }
}

com::HRESULT shell_menu::InvokeCommand(const com::CMINVOKECOMMANDINFO* info) {
    try {
        if (info == nullptr) return com::E_FAIL;
        // lpVerb holds either a pointer to a verb text or a command offset in its low 16 bits; any
        // higher bit set marks a pointer.
        const auto verb = reinterpret_cast<com::UINT_PTR>(info->lpVerb);
        if ((verb >> 16) != 0) return com::E_FAIL;  // a verb text: none is ours
        const auto offset = static_cast<com::UINT>(verb & 0xFFFF);

        kdura::request_payload payload;
        com::RECT r{};
        // Centres the payload on the invoking window; for example, left 0 and right 801 give x
        // 400. The sum is taken in 64 bits so large coordinates cannot overflow before halving.
        if (info->hwnd != nullptr && info->hwnd->GetWindowRect(&r)) {
            payload.centre = true;
            payload.x = static_cast<std::int32_t>((std::int64_t{r.left} + r.right) / 2);
            payload.y = static_cast<std::int32_t>((std::int64_t{r.top} + r.bottom) / 2);
        }

        bool started = false;
        switch (static_cast<shell_menu_command>(offset)) {
            case shell_menu_command::wipe_files:
            case shell_menu_command::wipe_drive:
            case shell_menu_command::clean_drive:
                // These three send the selection as it stood at Initialize, and their own offset
                // is the code kdura receives.
                payload.data = selection_;
                // A selection whose payload file cannot be written starts nothing.
                started = launch_kdura(launcher_, offset, false, payload);
                break;
            case shell_menu_command::admin:
                // The user authenticates meanwhile: never on the file manager's thread.
                start_elevated_kdura(launcher_, payload);
                // Reported as started as soon as the thread exists, before the user authenticates;
                // a later failure is told from that thread.
                started = true;
                break;
            case shell_menu_command::wipe_swap:
                started = launch_kdura(launcher_, kdura::cmd_compact_window, false, payload);
                break;
            case shell_menu_command::settings:
                started = launch_kdura(launcher_, kdura::cmd_settings_only, false, payload);
                break;
            case shell_menu_command::about:
                started = launch_kdura(launcher_, kdura::cmd_about_only, false, payload);
                break;
            case shell_menu_command::help:
                started = open_page(help_url(), u"CXT_MSG_HELP_NOT_OPENED");
                break;
            case shell_menu_command::update:
                started = open_page(update_url(), u"CXT_MSG_UPDATE_NOT_OPENED");
                break;
            // Offset 0, offsets from 10 up and any other value the menu never inserted are
            // refused.
            default:
                return com::E_FAIL;
        }
        return started ? com::S_OK : com::E_FAIL;
    } catch (...) {
        return com::E_FAIL;
    }
}

com::HRESULT shell_menu::GetCommandString(com::UINT_PTR id, com::UINT type, com::UINT*, char* name, com::UINT size) {
    try {
        // Any nonzero id is accepted as valid.
        if (type == com::GCS_VALIDATEW) return id != 0 ? com::S_OK : com::S_FALSE;
        corvo::wstring text;
        // Only the UTF-16 help text is served; any other type leaves text empty and fails. The id
        // is the command offset, so 6 gives the options label.
        if (type == com::GCS_HELPTEXTW) {
            switch (id) {
                case 1:
                    text = tr(u"CXT_MENU_WIPE_FILES");
                    break;
                case 2:
                    text = tr(u"CXT_MENU_WIPE_DRIVE");
                    break;
                case 3:
                    text = tr(u"CXT_MENU_CLEAN_DRIVE");
                    break;
                case 4:
                    text = tr(u"CXT_MENU_ADMIN");
                    break;
                case 5:
                    text = tr(u"CXT_MENU_WIPE_SWAP");
                    break;
                case 6:
                    text = tr_tag(u"CXT_MENU_OPTIONS", product_name);
                    break;
                case 7:
                    text = tr(u"CXT_MENU_HELP");
                    break;
                case 8:
                    text = tr(u"CXT_MENU_UPDATE");
                    break;
                case 9:
                    text = tr_tag(u"CXT_MENU_ABOUT", product_name);
                    break;
                default:
                    break;
            }
        }
        if (text.empty()) return com::E_FAIL;
        if (name == nullptr) return com::E_POINTER;
        // size is counted in UTF-16 units including the terminator; for example, a 5-unit text
        // needs a size of 6. The copy writes char16_t units through name.
        if (static_cast<std::size_t>(size) < text.size() + 1) return com::E_FAIL;
        std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return com::S_OK;
    } catch (...) {
        return com::E_FAIL;
    }
}

}  // namespace kdshell
