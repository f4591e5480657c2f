// How long a large selection takes in the context menu, through the host as
// the file manager calls it (a temporary registry, the test copy of the
// extension, a starter that only reads the request back).
//
//   menu_bench [name count] [rounds]
//
// For a selection of the given number of paths (default 100,000, each about
// 35 characters, for 10,000 and 40,000 too when the default is used) it
// times the menu's appearance (selection read, items added) and the hand-over
// of "Wipe Files" (the payload file written, read back and removed by the
// receiver's parser). The aim: 100,000 names in under 1 s for the menu, and
// times that grow with the count, not with its square.
#include <kdshell/shell_host.h>

#include <corvo/charset.h>
#include <corvo/environment.h>
#include <corvo/registry_key.h>
#include <platform/registry.h>
#include <sysint/launcher.h>
#include <sysint/request.h>
#include <sysint/shellext_registration.h>

#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_hooks.h"

namespace {

namespace host = kdshell::host;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Reads the request back as kdura would, payload file included.
class reading_starter : public kdura::program_starter {
public:
    bool start(const kdura::start_call& call) override {
        kdura::command_request parser;
        std::vector<corvo::wstring> words{corvo::file_name_to_wide(call.program)};
        for (const auto& a : call.args) words.push_back(corvo::file_name_to_wide(a));
        parser.parse(words);
        paths = kdura::split_path_list(parser.payload().data).size();
        return true;
    }
    std::size_t paths = 0;
};

// The id of the item with that label (in submenus too); 0 when none.
kdshell::com::UINT id_of(const std::vector<host::menu_entry>& entries, const corvo::wstring& label) {
    for (const auto& e : entries) {
        if (e.kind == host::menu_entry::type::item && e.label == label) return e.id;
        if (kdshell::com::UINT id = id_of(e.children, label)) return id;
    }
    return 0;
}

bool run(std::size_t count, reading_starter& starter) {
    std::vector<corvo::wstring> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        paths.push_back(u"/home/user/old drafts/a file " +
                        corvo::file_name_to_wide(std::to_string(i)) + u".txt");

    std::string why;
    auto t0 = clock_type::now();
    auto menu = host::menu_session::open(host::kind_files, paths, kdshell::com::CMF_NORMAL, why);
    const double shown = seconds_since(t0);
    if (!menu || menu->entries().empty()) {
        std::fprintf(stderr, "menu_bench: no menu: %s\n", why.c_str());
        return false;
    }
    t0 = clock_type::now();
    const auto hr = menu->invoke(id_of(menu->entries(), u"Wipe Files"));
    const double handed = seconds_since(t0);
    std::printf("%8zu names: menu %7.3f s, hand-over %7.3f s%s\n", count, shown, handed,
                hr == 0 && starter.paths == count ? "" : "  (the hand-over failed)");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    corvo::init_app_dir();
    kdtest::temp_dir registry(kdtest::memory_base());
    kdtest::temp_dir runtime(kdtest::memory_base());
    kdtest::scoped_env runtime_env("XDG_RUNTIME_DIR", runtime.path());
    platform::reg_set_root(registry.path());
    kdura::set_file_manager_extension_dir(registry / "no-file-manager");
    if (!kdura::shellext_register_handlers() || !kdura::shellext_register(true)) {
        std::fprintf(stderr, "menu_bench: the extension could not be registered\n");
        return 1;
    }
    for (const auto& key : {kdura::shellext_server_key_1(), kdura::shellext_server_key_2(),
                            kdura::shellext_server_key_0()}) {
        corvo::registry_key k;
        k.set_view(corvo::registry_view_64);
        if (!k.open(corvo::hkey_current_user, key, corvo::registry_read_write)) return 1;
        k.write_string(u"", corvo::file_name_to_wide(KDSHELL_TEST_LIBRARY));
    }
    std::string why;
    host::loaded_library* library = host::load_library(KDSHELL_TEST_LIBRARY, why);
    if (library == nullptr) {
        std::fprintf(stderr, "menu_bench: %s\n", why.c_str());
        return 1;
    }
    auto setup = reinterpret_cast<kdshell_test_setup_fn>(library->module.symbol(kdshell_test_setup_name));
    reading_starter starter;
    kdshell_test_hooks hooks;
    hooks.registry_root = registry.path().c_str();
    hooks.starter = &starter;
    hooks.elevation = 1;
    setup(&hooks);

    std::vector<std::size_t> counts{count};
    if (argc <= 1) counts = {10000, 40000, 100000};
    for (int r = 0; r < rounds; ++r)
        for (std::size_t c : counts)
            if (!run(c, starter)) return 1;

    kdshell_test_hooks off;
    off.registry_root = "";
    setup(&off);
    platform::reg_set_root("");
    return 0;
}
