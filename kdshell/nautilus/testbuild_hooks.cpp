// Built only into the test copy of the module: its own registry is pointed
// at the test's.
#include <platform/registry.h>

extern "C" __attribute__((visibility("default"))) void kdshell_nautilus_test_setup(const char* registry_root) {
    platform::reg_set_root(registry_root ? registry_root : "");
}
