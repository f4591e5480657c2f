// The file manager's host module loaded as Nautilus loads it, asked for the
// items of a few fake file-info objects, its items chosen as a user would.
#include <gio/gio.h>
#include <glib-object.h>
// The module's three entry points are declared without C linkage there.
extern "C" {
#include <nautilus-extension.h>
}

#include <platform/fs.h>
#include <platform/module.h>

#include <kdtest/files.h>

#include "shell_fixture.h"
#include "build_paths.h"

namespace kdshell_test {
namespace {

// ---- a type module of our own, as Nautilus has one per extension ----

struct TestTypeModule {
    // The parent comes first so that a pointer to this struct is also a pointer to its
    // GTypeModule, which GObject's casts and instance layout depend on.
    GTypeModule parent;
};
struct TestTypeModuleClass {
    GTypeModuleClass parent;
};

// Registers the type once per process, in the static's initializer. Its load reports success and
// unload does nothing: the test opens the module's shared object itself, so this object only has
// to accept the types the module registers on it.
GType test_type_module_type() {
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(TestTypeModuleClass);
        info.class_init = [](gpointer klass, gpointer) {
            auto* c = G_TYPE_MODULE_CLASS(klass);
            c->load = [](GTypeModule*) -> gboolean { return TRUE; };
            c->unload = [](GTypeModule*) {};
        };
        info.instance_size = sizeof(TestTypeModule);
        return g_type_register_static(G_TYPE_TYPE_MODULE, "KdTestTypeModule", &info, GTypeFlags(0));
    }();
    return type;
}

// ---- a small file-info object: a location and whether it is a folder ----

struct FakeFileInfo {
    GObject parent;
    // Owns one reference, taken over from fake_file's caller and dropped in finalize.
    GFile* location;
    gboolean directory;
};
struct FakeFileInfoClass {
    GObjectClass parent;
};

// Only valid for objects made by fake_file_info_type. The module under test only ever gets such
// objects from these tests.
FakeFileInfo* fake_of(NautilusFileInfo* info) {
    return reinterpret_cast<FakeFileInfo*>(info);
}

GType fake_file_info_type() {
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(FakeFileInfoClass);
        info.class_init = [](gpointer klass, gpointer) {
            G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
                auto* self = reinterpret_cast<FakeFileInfo*>(object);
                if (self->location) g_object_unref(self->location);
                // Chains to the parent's finalize after dropping the location; without that
                // GObject would not finish tearing the instance down.
                G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
            };
        };
        info.instance_size = sizeof(FakeFileInfo);
        GType t = g_type_register_static(G_TYPE_OBJECT, "KdFakeFileInfo", &info, GTypeFlags(0));
        GInterfaceInfo iface{};
        // Fills only part of NautilusFileInfoInterface and leaves the rest null. The module calls
        // only get_location, and unrefs the result, so get_location must return a new reference.
        iface.interface_init = [](gpointer g_iface, gpointer) {
            auto* i = static_cast<NautilusFileInfoInterface*>(g_iface);
            i->is_gone = [](NautilusFileInfo*) -> gboolean { return FALSE; };
            i->get_location = [](NautilusFileInfo* f) -> GFile* { return G_FILE(g_object_ref(fake_of(f)->location)); };
            i->get_uri = [](NautilusFileInfo* f) -> char* { return g_file_get_uri(fake_of(f)->location); };
            i->get_uri_scheme = [](NautilusFileInfo* f) -> char* {
                return g_file_get_uri_scheme(fake_of(f)->location);
            };
            i->get_name = [](NautilusFileInfo* f) -> char* { return g_file_get_basename(fake_of(f)->location); };
            i->is_directory = [](NautilusFileInfo* f) -> gboolean { return fake_of(f)->directory; };
            i->get_file_type = [](NautilusFileInfo* f) -> GFileType {
                return fake_of(f)->directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR;
            };
        };
        g_type_add_interface_static(t, NAUTILUS_TYPE_FILE_INFO, &iface);
        return t;
    }();
    return type;
}

// Takes over the caller's reference to location; g_file_new_for_path and g_file_new_for_uri each
// return one.
NautilusFileInfo* fake_file(GFile* location, bool directory) {
    auto* f = static_cast<FakeFileInfo*>(g_object_new(fake_file_info_type(), nullptr));
    f->location = location;
    f->directory = directory;
    return NAUTILUS_FILE_INFO(f);
}

// ---- the module's items as plain data ----

struct shown_item {
    NautilusMenuItem* item;  // owned by the list it came from
    std::string label;
    bool sensitive;
    std::vector<shown_item> submenu;
    // The list from nautilus_menu_get_items keeps the submenu's items alive after the menu itself
    // is unreffed; free_shown releases it.
    GList* owned = nullptr;
};

// g_object_get hands back a newly allocated label and a reference to the submenu, so each is freed
// or unreffed here. The submenu's items are then read recursively from the list kept in owned.
std::vector<shown_item> shown(GList* items) {
    std::vector<shown_item> out;
    for (GList* i = items; i; i = i->next) {
        shown_item s{NAUTILUS_MENU_ITEM(i->data), {}, true, {}};
        gchar* label = nullptr;
        gboolean sensitive = TRUE;
        NautilusMenu* menu = nullptr;
        g_object_get(i->data, "label", &label, "sensitive", &sensitive, "menu", &menu, nullptr);
        s.label = label ? label : "";
        s.sensitive = sensitive;
        g_free(label);
        if (menu) {
            s.owned = nautilus_menu_get_items(menu);
            s.submenu = shown(s.owned);
            g_object_unref(menu);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Releases the children's lists before the item's own, depth first; the top-level list itself is
// freed by its owner.
void free_shown(std::vector<shown_item>& items) {
    for (auto& s : items) {
        free_shown(s.submenu);
        if (s.owned) nautilus_menu_item_list_free(s.owned);
    }
}

// A submenu's header gets "> " and its children are indented two more spaces, so "Klendura
// Options" with "Settings" inside gives "> Klendura Options" and then "  Settings". A greyed item
// ends in " (insensitive)".
std::vector<std::string> lines_of(const std::vector<shown_item>& items, const std::string& indent = "") {
    std::vector<std::string> out;
    for (const auto& s : items) {
        out.push_back(indent + (s.submenu.empty() ? "" : "> ") + s.label + (s.sensitive ? "" : " (insensitive)"));
        for (const auto& line : lines_of(s.submenu, indent + "  ")) out.push_back(line);
    }
    return out;
}

// Depth-first search; returns the first item with that label, or null when no item has it.
NautilusMenuItem* find_item(const std::vector<shown_item>& items, const std::string& label) {
    for (const auto& s : items) {
        if (s.label == label) return s.item;
        if (auto* found = find_item(s.submenu, label)) return found;
    }
    return nullptr;
}

// The lines every non-empty menu ends with, built by lines_of from the submenu the extension
// appends.
const std::vector<std::string> options = {
    "> Klendura Options", "  Run as Administrator", "  Clear Windows Swapfile (insensitive)",
    "  Settings",         "  Online Help",          "  Check for Updates",
    "  About Klendura",
};

std::vector<std::string> with_options(std::vector<std::string> head) {
    head.insert(head.end(), options.begin(), options.end());
    return head;
}

// A mounted volume's root other than "/", when this machine shows one.
std::string another_mount_root() {
    // Returns the first mount point, other than "/", that is a directory at the root of its mount.
    // Returns empty when there is none, and then the test skips its second-volume checks.
    for (const auto& m : platform::fs::read_mountinfo()) {
        if (m.mount_point == "/") continue;
        platform::fs::node_status st;
        if (platform::fs::status(m.mount_point, st) == 0 && st.kind == platform::fs::node_kind::directory &&
            st.mount_root)
            return m.mount_point;
    }
    return {};
}

class NautilusTest : public ShellFixture {
protected:
    // Writes the test library's path as the default value of each of the three server keys.
    void register_test_library() override {
        // This test program lives elsewhere: name the test copy of the library.
        for (const auto& key :
             {kdura::shellext_server_key_1(), kdura::shellext_server_key_2(), kdura::shellext_server_key_0()})
            set_server_value(u"", wide(KDSHELL_TEST_LIBRARY), key);
    }

    void SetUp() override {
        ShellFixture::SetUp();
        if (HasFatalFailure()) return;
        std::string why;
        // Loads the module's test copy, which exports kdshell_nautilus_test_setup, so its registry
        // can be pointed at this fixture's registry before any provider is made.
        module_ = platform::loaded_module::load(KDSHELL_NAUTILUS_TEST_MODULE, why);
        ASSERT_TRUE(module_.is_loaded()) << why;
        auto setup = reinterpret_cast<void (*)(const char*)>(module_.symbol("kdshell_nautilus_test_setup"));
        auto initialize = reinterpret_cast<void (*)(GTypeModule*)>(module_.symbol("nautilus_module_initialize"));
        auto list_types = reinterpret_cast<void (*)(const GType**, int*)>(module_.symbol("nautilus_module_list_types"));
        ASSERT_TRUE(setup && initialize && list_types);
        setup(registry_.path().c_str());

        // Types can't be unregistered and the module registers a fixed type name. These statics
        // keep the first test's type module and provider type, so later tests in the same process
        // reuse them instead of calling initialize again.
        static GTypeModule* type_module = nullptr;
        static GType provider_type = 0;
        if (type_module == nullptr) {
            // Once per process, as Nautilus loads a module once.
            type_module = G_TYPE_MODULE(g_object_new(test_type_module_type(), nullptr));
            ASSERT_TRUE(g_type_module_use(type_module));
            initialize(type_module);
            const GType* types = nullptr;
            int count = 0;
            list_types(&types, &count);
            // The module lists exactly one type, its menu provider.
            ASSERT_EQ(count, 1);
            provider_type = types[0];
        }
        // Checked in every test, including those that reuse the type registered by an earlier one.
        ASSERT_TRUE(g_type_is_a(provider_type, NAUTILUS_TYPE_MENU_PROVIDER));
        provider_ = NAUTILUS_MENU_PROVIDER(g_object_new(provider_type, nullptr));
        kdtest::write_text(files_ / "a.txt", "a");
        kdtest::write_text(files_ / "b.txt", "b");
    }
    void TearDown() override {
        // The provider goes first. Then the module's registry root is cleared before the fixture
        // tears down the registry it pointed at.
        if (provider_) g_object_unref(provider_);
        if (auto setup = reinterpret_cast<void (*)(const char*)>(module_.symbol("kdshell_nautilus_test_setup")))
            setup("");
        ShellFixture::TearDown();
    }

    // The items Nautilus would show for these local paths (and other locations).
    std::vector<shown_item> items_for(const std::vector<std::pair<std::string, bool>>& paths,
                                      const std::vector<std::string>& uris = {}) {
        // Each path becomes a fake info with its directory flag. The URIs become non-folder infos
        // whose GFile may have no local path, and for such a file the module returns no items at
        // all.
        GList* files = nullptr;
        for (const auto& [p, dir] : paths) files = g_list_append(files, fake_file(g_file_new_for_path(p.c_str()), dir));
        for (const auto& u : uris) files = g_list_append(files, fake_file(g_file_new_for_uri(u.c_str()), false));
        GList* items = nautilus_menu_provider_get_file_items(provider_, files);
        // The module copies each path into its own strings, so the infos can go as soon as it
        // returns.
        g_list_free_full(files, g_object_unref);
        return keep(items);
    }
    std::vector<shown_item> background_items() {
        NautilusFileInfo* folder = fake_file(g_file_new_for_path(files_.path().c_str()), true);
        GList* items = nautilus_menu_provider_get_background_items(provider_, folder);
        g_object_unref(folder);
        return keep(items);
    }
    // The shown_item vectors only borrow the items. The list and one copy are kept until the
    // fixture's destructor frees them, so callers must never pass the returned copy to free_shown.
    std::vector<shown_item> keep(GList* items) {
        lists_.push_back(items);
        auto s = shown(items);
        kept_.push_back(s);
        return s;
    }
    // Submenu lists are freed before the top-level lists that hold their parents.
    ~NautilusTest() override {
        for (auto& k : kept_) free_shown(k);
        for (GList* l : lists_)
            if (l) nautilus_menu_item_list_free(l);
    }

    kdtest::temp_dir files_;
    platform::loaded_module module_;
    NautilusMenuProvider* provider_ = nullptr;
    std::vector<GList*> lists_;
    std::vector<std::vector<shown_item>> kept_;
};

TEST_F(NautilusTest, ItemsSensitivityAndSubmenuByKind) {
    EXPECT_EQ(lines_of(items_for({{files_ / "a.txt", false}})), with_options({"Wipe File"}));
    EXPECT_EQ(lines_of(items_for({{files_ / "a.txt", false}, {files_ / "b.txt", false}})),
              with_options({"Wipe Files"}));
    EXPECT_EQ(lines_of(items_for({{files_.path(), true}})), with_options({"Wipe Files"}));
    EXPECT_EQ(lines_of(background_items()), options);
    // The root of the system's volume: drive items, the wipe greyed.
    EXPECT_EQ(lines_of(items_for({{"/", true}})), with_options({"Wipe Drive (insensitive)", "Clean Free Space"}));
    const std::string other = another_mount_root();
    if (!other.empty()) {
        EXPECT_EQ(lines_of(items_for({{other, true}})), with_options({"Wipe Drive", "Clean Free Space"}));
        EXPECT_EQ(lines_of(items_for({{"/", true}, {other, true}})),
                  with_options({"Wipe Drive (insensitive)", "Clean Free Space"}));
    }

    // Nothing for what the extension cannot serve: a volume mixed with files,
    // a location that is not a local file.
    EXPECT_TRUE(items_for({{files_ / "a.txt", false}, {"/", true}}).empty());
    // One location without a local path empties the whole list, even beside a local file.
    EXPECT_TRUE(items_for({{files_ / "a.txt", false}}, {"sftp://example.invalid/home/a.txt"}).empty());
}

TEST_F(NautilusTest, ChoosingAnItemStartsItsCommand) {
    auto items = items_for({{files_ / "a.txt", false}, {files_ / "b.txt", false}});
    NautilusMenuItem* wipe = find_item(items, "Wipe Files");
    ASSERT_NE(wipe, nullptr);
    // Emits "activate", so on_activate invokes the item's command in its session; the fixture's
    // starter records each launch instead of running it.
    nautilus_menu_item_activate(wipe);
    auto launches = starter_.take();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, library_folder() + "kdura");
    EXPECT_EQ(launches[0].code, 1u);
    // The payload holds the selection's paths in the order they were selected.
    EXPECT_EQ(kdura::split_path_list(launches[0].payload.data),
              (std::vector<wstring>{wide(files_ / "a.txt"), wide(files_ / "b.txt")}));

    auto background = background_items();
    nautilus_menu_item_activate(find_item(background, "Settings"));
    nautilus_menu_item_activate(find_item(background, "Online Help"));
    launches = starter_.take();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].code, 5u);
    EXPECT_TRUE(launches[0].payload.data.empty());
    // Online Help opens the site's user guide with xdg-open instead of starting kdura.
    EXPECT_EQ(launches[1].program, "/usr/bin/xdg-open");
    EXPECT_EQ(launches[1].args, std::vector<std::string>{std::string(KD_WEB_SITE) + "/user_guide.html"});
}

TEST_F(NautilusTest, NothingWhenTheUserHasNotRegistered) {
    // With the user's registration removed, the session opens with no menu, so both requests
    // return no list.
    ASSERT_TRUE(kdura::shellext_register(false));
    EXPECT_TRUE(items_for({{files_ / "a.txt", false}}).empty());
    EXPECT_TRUE(background_items().empty());
}

TEST_F(NautilusTest, LabelsInTheStoredLanguage) {
    ASSERT_TRUE(kdura::shellext_set_langcode(u"fr"));
    auto lines = lines_of(items_for({{files_ / "a.txt", false}}));
    // Eight lines: the single wipe item, then the submenu header and its six entries; lines[6] is
    // the submenu's fifth entry.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Purge fichier");
    EXPECT_EQ(lines[1], "> Klendura options");
    EXPECT_EQ(lines[2], "  Exécuter en tant qu'administrateur");
    EXPECT_EQ(lines[6], "  Vérifiez les mises à jour");
}

}  // namespace
}  // namespace kdshell_test
