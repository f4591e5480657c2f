#include "system_app.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include <corvo/environment.h>
#include <corvo/path.h>
#include <sysint/os_facts.h>
#include <sysint/request.h>
#include <sysint/shellext_registration.h>

namespace kdura {

namespace {

// The codes kdsystem acts on; every other code, 0 included, is a failure.
enum class system_command : std::uint32_t {
    power_off_waiter = 0x100,
    register_all = 0x1000,      // machine-wide handlers, then the user's classes
    register_machine = 0x1001,  // machine-wide handlers only
    register_user = 0x1002,     // the user's classes only
    remove_all = 0x2000,        // the user's clean-up, then the machine-wide handlers
    remove_machine = 0x2001,    // machine-wide handlers only
    remove_user = 0x2002,       // the user's clean-up only
};

// The codes as a user who typed another one is told them.
constexpr char known_codes[] = "100, 1000, 1001, 1002, 2000, 2001, 2002";

// The user's part of an uninstall. Every step runs whatever the others gave,
// so that one leftover does not keep the rest in place.
bool clean_up_user() {
    // Entries that are not there are no failure here; a hive that cannot be
    // read is (its entries may well still be there), and it is left alone.
    const std::string unreadable = user_hive_unreadable();
    if (!unreadable.empty()) std::fprintf(stderr, "kdsystem: %s\n", unreadable.c_str());
    const bool hive_read = unreadable.empty();
    shellext_register(false);
    // Without the entries the hive holds empty keys only: it goes too, before
    // the settings, whose folder then holds nothing of ours.
    const bool hive_removed = hive_read && remove_empty_user_hive();
    const bool log_removed = remove_log_folder();
    const bool settings_removed = remove_settings_files();
    return hive_read && hive_removed && log_removed && settings_removed;
}

// The machine-wide part of an uninstall: the handlers, then the machine's
// hive once only our emptied keys are left in it.
bool remove_machine_registration() {
    const bool handlers_removed = shellext_unregister_handlers();
    const bool hive_removed = shellext_remove_empty_machine_hive();
    return handlers_removed && hive_removed;
}

// A machine-wide step that failed in a process without the administrator's
// rights failed for want of them: only root may change the machine's registry
// and the file manager's extension folder. The user is told so.
bool machine_step(std::uint32_t code, bool done) {
    if (!done && token_elevation() != elevation_full)
        std::fprintf(stderr, "kdsystem: -cmd %x needs the administrator's rights for the machine-wide registration\n",
                     code);
    return done;
}

// The user's classes name a library that only the machine-wide approval lets
// the file manager load: without it there is nothing to register for the user.
bool register_user_classes(std::uint32_t code) {
    if (shellext_register(true)) return true;
    if (!shellext_is_approved())
        std::fprintf(stderr,
                     "kdsystem: -cmd %x needs the machine-wide registration first (-cmd 1001, with the "
                     "administrator's rights)\n",
                     code);
    return false;
}

bool dispatch(std::uint32_t code) {
    switch (static_cast<system_command>(code)) {
        case system_command::power_off_waiter:
            return SystemApp::instance().wait_for_shutdown_command();
        case system_command::register_all:
            return machine_step(code, shellext_register_handlers()) && register_user_classes(code);
        case system_command::register_machine:
            return machine_step(code, shellext_register_handlers());
        case system_command::register_user:
            return register_user_classes(code);
        case system_command::remove_all: {
            const bool user_clean = clean_up_user();
            const bool handlers_removed = machine_step(code, remove_machine_registration());
            return user_clean && handlers_removed;
        }
        case system_command::remove_machine:
            return machine_step(code, remove_machine_registration());
        case system_command::remove_user:
            return clean_up_user();
    }
    // Typed by hand, or by a program that does not know kdsystem's codes.
    std::fprintf(stderr, "kdsystem: -cmd %x: unknown code; kdsystem takes %s\n", code, known_codes);
    return false;
}

// Whether the words give "-cmd" a value (the program's name comes first; a
// "-cmd" as the last word has none).
bool code_given(const std::vector<corvo::wstring>& words) {
    for (std::size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] == u"-cmd") return true;
    return false;
}

}  // namespace

SystemApp& SystemApp::instance() {
    static SystemApp app;
    return app;
}

int SystemApp::run() {
    std::vector<corvo::wstring> words;
    corvo::command_line_args(words);
    // Only the code counts; a path list is still parsed, so that a payload
    // file named on the command line is read and removed.
    command_request request(u".tmp");
    const std::uint32_t code = request.parse(words);
    if (const std::string refusal = named_folder_refusal(request); !refusal.empty()) {
        std::fprintf(stderr, "kdsystem: %s\n", refusal.c_str());
        return -1;
    }
    if (code == 0 && !request.unreadable_code().empty()) {
        // Typed by hand: say what a code looks like instead of failing silently.
        std::fprintf(stderr,
                     "kdsystem: \"%s\" is not a code: -cmd takes 1 to 8 hexadecimal digits, with or without 0x "
                     "(%s)\n",
                     corvo::to_narrow_default(request.unreadable_code()).c_str(), known_codes);
        return -1;
    }
    if (code == 0 && !code_given(words)) {
        std::fprintf(stderr, "kdsystem: no code given: kdsystem takes -cmd with one of %s\n", known_codes);
        return -1;
    }
    return dispatch(code) ? 0 : -1;
}

}  // namespace kdura
