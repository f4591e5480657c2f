#include <kdshell/shell_host.h>

#include <corvo/charset.h>
#include <corvo/registry_key.h>
#include <platform/fs.h>
#include <sysint/shellext_registration.h>

#include <atomic>
#include <map>
#include <mutex>

namespace kdshell::host {

namespace {

const corvo::wstring& handler_key_of(int kind) {
    static const corvo::wstring none;
    switch (kind) {
        case kind_files:
            return kdura::shellext_handler_key_1();
        case kind_drives:
            return kdura::shellext_handler_key_2();
        case kind_background:
            return kdura::shellext_handler_key_3();
        default:
            return none;
    }
}

bool read_text(int hive, const corvo::wstring& path, const corvo::wstring& name, corvo::wstring& out) {
    try {
        corvo::registry_key key;
        key.set_view(corvo::registry_view_64);
        if (!key.open(hive, path, corvo::registry_read) || !key.has_value(name)) return false;
        out = key.read_string(name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A selection handed over as the file manager hands it: a drop block.
class drop_data final : public com::IDataObject {
public:
    explicit drop_data(std::vector<corvo::wstring> paths) : paths_(std::move(paths)) {}
    com::HRESULT QueryInterface(com::REFIID riid, void** out) override {
        if (out == nullptr) return com::E_POINTER;
        *out = nullptr;
        if (!(riid == com::IID_IUnknown || riid == com::IID_IDataObject)) return com::E_NOINTERFACE;
        *out = static_cast<com::IDataObject*>(this);
        AddRef();
        return com::S_OK;
    }
    com::ULONG AddRef() override { return ++refs_; }
    com::ULONG Release() override {
        const com::ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    com::HRESULT GetData(const com::FORMATETC* format, com::STGMEDIUM* medium) override {
        if (format == nullptr || medium == nullptr) return com::E_POINTER;
        *medium = com::STGMEDIUM{};
        if (format->cfFormat != com::CF_HDROP || (format->tymed & com::TYMED_HGLOBAL) == 0) return com::DV_E_FORMATETC;
        void* block = com::make_drop_block(paths_);
        if (block == nullptr) return com::E_OUTOFMEMORY;
        medium->tymed = com::TYMED_HGLOBAL;
        medium->hGlobal = block;
        return com::S_OK;
    }

private:
    std::vector<corvo::wstring> paths_;
    std::atomic<com::ULONG> refs_{1};
};

// A menu the library fills by position; submenus belong to the root.
class recording_menu final : public com::IMenu {
public:
    explicit recording_menu(recording_menu* root) : root_(root ? root : this) {}
    com::HMENU CreatePopupMenu() override {
        root_->owned_.push_back(std::make_unique<recording_menu>(root_));
        return root_->owned_.back().get();
    }
    com::BOOL InsertMenuItemW(com::UINT item, com::BOOL by_position, const com::MENUITEMINFOW* info) override {
        if (info == nullptr || !by_position) return 0;
        slot s;
        const bool separator = (info->fMask & com::MIIM_FTYPE) != 0 && (info->fType & com::MFT_SEPARATOR) != 0;
        if (separator) {
            s.entry.kind = menu_entry::type::separator;
        } else {
            if ((info->fMask & com::MIIM_STRING) != 0 && info->dwTypeData != nullptr)
                s.entry.label.assign(info->dwTypeData, info->cch);
            if ((info->fMask & com::MIIM_ID) != 0) s.entry.id = info->wID;
            if ((info->fMask & com::MIIM_STATE) != 0) s.entry.greyed = (info->fState & com::MFS_GRAYED) != 0;
            if ((info->fMask & com::MIIM_SUBMENU) != 0 && info->hSubMenu != nullptr) {
                s.entry.kind = menu_entry::type::submenu;
                s.sub = static_cast<recording_menu*>(info->hSubMenu);
            }
        }
        const std::size_t at = item < slots_.size() ? item : slots_.size();
        slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), std::move(s));
        return 1;
    }
    std::vector<menu_entry> entries() const {
        std::vector<menu_entry> out;
        for (const auto& s : slots_) {
            menu_entry e = s.entry;
            if (s.sub != nullptr && s.sub != this) e.children = s.sub->entries();
            out.push_back(std::move(e));
        }
        return out;
    }

private:
    struct slot {
        menu_entry entry;
        recording_menu* sub = nullptr;
    };
    recording_menu* root_;
    std::vector<slot> slots_;
    std::vector<std::unique_ptr<recording_menu>> owned_;
};

std::mutex library_mutex;
std::map<std::string, std::unique_ptr<loaded_library>>& libraries() {
    static std::map<std::string, std::unique_ptr<loaded_library>> loaded;
    return loaded;
}

}  // namespace

int selection_kind(const std::vector<std::string>& paths) {
    if (paths.empty()) return -1;
    int roots = 0;
    for (const auto& p : paths) {
        platform::fs::node_status st;
        if (platform::fs::status(p, st) != 0) return -1;
        if (st.kind == platform::fs::node_kind::directory && st.mount_root) ++roots;
    }
    if (roots == 0) return kind_files;
    return roots == static_cast<int>(paths.size()) ? kind_drives : -1;
}

bool find_handler(int kind, handler& out, std::string& why) {
    const corvo::wstring& key = handler_key_of(kind);
    if (key.empty()) {
        why = "no such menu kind";
        return false;
    }
    if (!read_text(corvo::hkey_classes_root, key, u"", out.class_id) || out.class_id.empty()) {
        why = "no handler is registered";
        return false;
    }
    corvo::wstring approval;
    if (!read_text(corvo::hkey_local_machine, kdura::shellext_approved_key(), out.class_id, approval) ||
        approval != kdura::shellext_handler_name()) {
        why = "the handler is not approved";
        return false;
    }
    corvo::wstring library;
    const corvo::wstring server = u"Software\\Classes\\CLSID\\" + out.class_id + u"\\InProcServer32";
    if (!read_text(corvo::hkey_current_user, server, u"", library) || library.empty()) {
        why = "the class is not registered for this user";
        return false;
    }
    try {
        out.library = corvo::file_name_to_bytes(library);
    } catch (const std::exception&) {
        out.library.clear();
    }
    if (out.library.empty() || out.library[0] != '/') {
        why = "the registered library is not an absolute path";
        return false;
    }
    return true;
}

loaded_library* load_library(const std::string& path, std::string& why) {
    std::lock_guard<std::mutex> g(library_mutex);
    auto& loaded = libraries();
    auto it = loaded.find(path);
    if (it != loaded.end()) return it->second.get();
    auto lib = std::make_unique<loaded_library>();
    lib->path = path;
    lib->module = platform::loaded_module::load(path, why);
    if (!lib->module.is_loaded()) return nullptr;
    lib->get_class_object = reinterpret_cast<com::DllGetClassObjectFn>(lib->module.symbol("DllGetClassObject"));
    lib->can_unload_now = reinterpret_cast<com::DllCanUnloadNowFn>(lib->module.symbol("DllCanUnloadNow"));
    if (lib->get_class_object == nullptr || lib->can_unload_now == nullptr) {
        why = "the library is not a context-menu server";
        return nullptr;
    }
    return loaded.emplace(path, std::move(lib)).first->second.get();
}

std::unique_ptr<menu_session> menu_session::open(int kind, const std::vector<corvo::wstring>& paths, com::UINT flags,
                                                 std::string& why, com::UINT first, com::UINT last) {
    handler h;
    if (!find_handler(kind, h, why)) return nullptr;
    com::CLSID clsid{};
    if (!com::parse_guid(h.class_id, clsid)) {
        why = "the handler's class id is not a class id";
        return nullptr;
    }
    loaded_library* lib = load_library(h.library, why);
    if (lib == nullptr) return nullptr;

    com::IClassFactory* factory = nullptr;
    com::HRESULT hr = lib->get_class_object(clsid, com::IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (com::FAILED(hr) || factory == nullptr) {
        why = "the library refused the class";
        return nullptr;
    }
    com::IShellExtInit* init = nullptr;
    hr = factory->CreateInstance(nullptr, com::IID_IShellExtInit, reinterpret_cast<void**>(&init));
    factory->Release();
    if (com::FAILED(hr) || init == nullptr) {
        why = "the library made no menu object";
        return nullptr;
    }
    std::unique_ptr<menu_session> session(new menu_session);
    {
        // The file manager gives no selection for a folder's background.
        auto* data = kind == kind_background ? nullptr : new drop_data(paths);
        hr = init->Initialize(nullptr, data, nullptr);
        if (data != nullptr) data->Release();
    }
    if (com::SUCCEEDED(hr)) hr = init->QueryInterface(com::IID_IContextMenu, reinterpret_cast<void**>(&session->menu_));
    init->Release();
    if (com::FAILED(hr) || session->menu_ == nullptr) {
        why = "the menu object refused the selection";
        return nullptr;
    }
    recording_menu menu(nullptr);
    session->first_ = first;
    session->query_result_ = session->menu_->QueryContextMenu(&menu, 0, first, last, flags);
    if (com::SUCCEEDED(session->query_result_)) session->entries_ = menu.entries();
    return session;
}

menu_session::~menu_session() {
    if (menu_ != nullptr) menu_->Release();
}

com::HRESULT menu_session::invoke(com::UINT id, com::IWindow* window) {
    if (menu_ == nullptr || id < first_) return com::E_INVALIDARG;
    com::CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = window;
    info.lpVerb = com::verb_of_offset(id - first_);
    info.nShow = 1;
    return menu_->InvokeCommand(&info);
}

corvo::wstring plain_label(const corvo::wstring& label) {
    corvo::wstring out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == u'&') {
            if (i + 1 < label.size() && label[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += label[i];
    }
    return out;
}

}  // namespace kdshell::host
