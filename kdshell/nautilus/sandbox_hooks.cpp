// Built only into the copy of the module that the tests put into a real file
// manager: its registry, and that of the extension it loads, are the test's
// (a place below the build tree, compiled in), never the machine's.
#include <kdshell/shell_host.h>
#include <platform/registry.h>

#include "test_hooks.h"

void kdshell_nautilus_enter_sandbox() {
    platform::reg_set_root(KDSHELL_NAUTILUS_SANDBOX "/registry");
    kdshell::host::handler h;
    std::string why;
    if (!kdshell::host::find_handler(kdshell::host::kind_files, h, why)) return;
    kdshell::host::loaded_library* library = kdshell::host::load_library(h.library, why);
    if (library == nullptr) return;
    auto setup = reinterpret_cast<kdshell_test_setup_fn>(library->module.symbol(kdshell_test_setup_name));
    if (setup == nullptr) return;
    // Everything else is the system's own: the real starter, facts and notifications.
    kdshell_test_hooks hooks;
    hooks.registry_root = KDSHELL_NAUTILUS_SANDBOX "/registry";
    setup(&hooks);
}
