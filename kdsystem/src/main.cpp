// kdsystem: the program's entry. Any exception that reaches it is a failure.
#include <exception>

#include <corvo/environment.h>
#include <corvo/registry_key.h>
#include <platform/fs.h>

#include "system_app.h"

#ifdef KDSYSTEM_TEST_SANDBOX
#include <platform/registry.h>
#include <sysint/shellext_registration.h>
#endif

// The one place where the two builds of kdsystem differ. The test build
// finds the login manager, the notification service, the machine-wide registry and the file manager's
// extension folder at places compiled in below the test tree, never through
// its environment: a test that forgot to set a variable, or a test run by
// hand, must never power the machine off or change the machine's
// registration. The release build uses the system bus and the real places.
#ifdef KDSYSTEM_TEST_SANDBOX
std::string kdura::login_manager_bus_address() {
    return "unix:path=" KDSYSTEM_TEST_BUS_SOCKET;
}
std::string kdura::notification_bus_address() {
    return "unix:path=" KDSYSTEM_TEST_BUS_SOCKET;
}

static void enter_places() {
    platform::reg_set_root(KDSYSTEM_TEST_SANDBOX "/registry");
    kdura::set_file_manager_extension_dir(KDSYSTEM_TEST_SANDBOX "/extensions");
}
#else
std::string kdura::login_manager_bus_address() {
    return {};
}
std::string kdura::notification_bus_address() {
    return {};
}

static void enter_places() {}
#endif

int main(int argc, char** argv) {
    try {
        // A write beyond the file-size limit fails as a full disk; it never ends the program.
        platform::fs::ignore_file_size_signal();
        corvo::init_command_line(argc, argv);
        corvo::init_app_dir();
        corvo::init_registry();
        enter_places();
        return kdura::SystemApp::instance().run();
    } catch (...) {
        return -1;
    }
}
