#pragma once
// The one extra entry point of the extension's test build: it points the
// library's own registry, launcher and system facts at the test's.
#include <sysint/launcher.h>

struct kdshell_test_hooks {
    const char* registry_root = nullptr;                      // null: leave as it is
    kdura::program_starter* starter = nullptr;                // null: the real starter
    int elevation = -1;                                       // -1: the process's own
    bool (*on_system_drive)(const char16_t* path) = nullptr;  // null: the system's
    void (*tell_user)(const char16_t* text) = nullptr;         // null: the desktop's notifications
};

using kdshell_test_setup_fn = void (*)(const kdshell_test_hooks* hooks);
inline constexpr char kdshell_test_setup_name[] = "kdshell_test_setup";
