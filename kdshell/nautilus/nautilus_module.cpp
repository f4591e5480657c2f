// The file manager's host module: Nautilus asks it for the items of a
// selection or of a folder's background; it asks the registered extension
// library for its menu, exactly as the tests' host does, and hands the
// library's items to Nautilus. Nothing of the menu is decided here.
#include <gio/gio.h>
#include <glib-object.h>
// The module's three entry points are declared without C linkage there.
extern "C" {
#include <nautilus-extension.h>
}

#include <corvo/charset.h>
#include <kdshell/shell_host.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace host = kdshell::host;
namespace com = kdshell::com;

GType provider_type = 0;

}  // namespace

#ifdef KDSHELL_NAUTILUS_SANDBOX
void kdshell_nautilus_enter_sandbox();
#endif

namespace {

// What an item needs when it is chosen: the menu object it came from, kept
// alive by every item of that menu, and its id.
struct activation {
    std::shared_ptr<host::menu_session> session;
    com::UINT id;
};

void on_activate(NautilusMenuItem*, gpointer data) {
    auto* a = static_cast<activation*>(data);
    try {
        a->session->invoke(a->id);
    } catch (...) {
        // Nothing can be shown from here; the library reports by its result.
    }
}

void free_activation(gpointer data, GClosure*) {
    delete static_cast<activation*>(data);
}

NautilusMenuItem* make_item(const host::menu_entry& entry, const std::shared_ptr<host::menu_session>& session, int kind,
                            unsigned& serial) {
    const std::string name = "Klendura::" + std::to_string(kind) + "::" + std::to_string(serial++);
    const std::string label = corvo::to_utf8_text(host::plain_label(entry.label), '?');
    NautilusMenuItem* item = nautilus_menu_item_new(name.c_str(), label.c_str(), nullptr, nullptr);
    if (entry.greyed) g_object_set(item, "sensitive", FALSE, nullptr);
    if (entry.kind == host::menu_entry::type::submenu) {
        NautilusMenu* sub = nautilus_menu_new();
        for (const auto& child : entry.children) {
            if (child.kind == host::menu_entry::type::separator) continue;  // Nautilus has none
            NautilusMenuItem* c = make_item(child, session, kind, serial);
            nautilus_menu_append_item(sub, c);
            g_object_unref(c);
        }
        nautilus_menu_item_set_submenu(item, sub);
        g_object_unref(sub);
    } else {
        g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new activation{session, entry.id},
                              free_activation, GConnectFlags(0));
    }
    return item;
}

GList* items_of(int kind, const std::vector<std::string>& paths) {
    try {
        std::vector<corvo::wstring> selection;
        for (const auto& p : paths) selection.push_back(corvo::file_name_to_wide(p));
        std::string why;
        std::shared_ptr<host::menu_session> session = host::menu_session::open(kind, selection, com::CMF_NORMAL, why);
        if (!session || com::FAILED(session->query_result())) return nullptr;
        GList* items = nullptr;
        unsigned serial = 0;
        for (const auto& entry : session->entries()) {
            if (entry.kind == host::menu_entry::type::separator) continue;
            items = g_list_append(items, make_item(entry, session, kind, serial));
        }
        return items;
    } catch (...) {
        return nullptr;
    }
}

GList* get_file_items(NautilusMenuProvider*, GList* files) {
    std::vector<std::string> paths;
    for (GList* f = files; f != nullptr; f = f->next) {
        GFile* location = nautilus_file_info_get_location(NAUTILUS_FILE_INFO(f->data));
        char* path = location ? g_file_get_path(location) : nullptr;
        if (location) g_object_unref(location);
        if (path == nullptr) return nullptr;  // not a local file: nothing to wipe
        paths.emplace_back(path);
        g_free(path);
    }
    const int kind = host::selection_kind(paths);
    return kind < 0 ? nullptr : items_of(kind, paths);
}

GList* get_background_items(NautilusMenuProvider*, NautilusFileInfo*) {
    return items_of(host::kind_background, {});
}

void provider_iface_init(gpointer g_iface, gpointer) {
    auto* iface = static_cast<NautilusMenuProviderInterface*>(g_iface);
    iface->get_file_items = get_file_items;
    iface->get_background_items = get_background_items;
}

void provider_class_init(gpointer, gpointer) {}
void provider_instance_init(GTypeInstance*, gpointer) {}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module) {
#ifdef KDSHELL_NAUTILUS_SANDBOX
    kdshell_nautilus_enter_sandbox();
#endif
    static const GTypeInfo info = {
        sizeof(GObjectClass),   nullptr, nullptr, provider_class_init, nullptr, nullptr, sizeof(GObject), 0,
        provider_instance_init, nullptr,
    };
    provider_type = g_type_module_register_type(module, G_TYPE_OBJECT, "KlenduraMenuProvider", &info, GTypeFlags(0));
    static const GInterfaceInfo menu_provider = {provider_iface_init, nullptr, nullptr};
    g_type_module_add_interface(module, provider_type, NAUTILUS_TYPE_MENU_PROVIDER, &menu_provider);
}

__attribute__((visibility("default"))) void nautilus_module_shutdown() {}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* num_types) {
    *types = &provider_type;
    *num_types = 1;
}

}  // extern "C"
