#pragma once
// kdsystem: one task per start, chosen by the "-cmd" code of its command line,
// reported through the exit code (0 success, -1 failure) and, for what the
// user must mend, a line on standard error. kdura starts it
// to wait for the power-off; the setup and uninstall program starts it with
// administrator rights to register or remove the context-menu extension and to
// clean up after the user.
#include <platform/power.h>

#include <functional>
#include <string>
#include <string_view>

namespace kdura {

// Where kdura keeps its main settings group (its language among them).
inline constexpr char16_t kdura_company[] = u"Morrowfen";
inline constexpr char16_t kdura_main_group[] = u"KDura Main";

class SystemApp {
public:
    static SystemApp& instance();

    // The exit code of the task the command line asks for.
    int run();

    // The waiter of the power-off: false when another waiter already runs, when
    // the waiter cannot do its part (its pending lock does not open, a marker
    // from an earlier run cannot be removed) or when the login manager refused
    // the power-off; true when no kdura wants the power-off any more or the
    // power-off was accepted.
    bool wait_for_shutdown_command();

private:
    SystemApp() = default;
};

// One look of the power-off waiter at the files, after its pause: the marker,
// then the pending lock (taken exclusively once no kdura holds it).
enum class waiter_step { wait, power_off, done };
waiter_step waiter_cycle(const std::function<bool()>& marker_exists, const std::function<bool()>& try_pending_lock);

// Removes the saved job log and its folder; true also when there is none. A
// folder that still holds anything else stays, and the result is false.
bool remove_log_folder();
// Removes the settings files of both of kdura's settings groups (both are
// tried); true when neither is left.
bool remove_settings_files();

// Why the user's registry hive cannot be read, as "<file>: <reason>" for the
// user; empty when it can: missing, or a hive. A FIFO, a link, a folder or a
// damaged file in its place cannot, and is left alone.
std::string user_hive_unreadable();

// Removes the user's hive once it holds nothing but empty keys (with its lock
// and its folder when that is left empty), so that the settings folder can go
// too; true also when there is none or it still holds values.
bool remove_empty_user_hive();

// Removes a path given as file-system bytes; true when something was removed.
bool remove_path_narrow(const std::string& path);

// The power action (end the user's session, restart or power off); force
// overrides inhibitor locks where the login manager allows. True when the
// login manager accepted the request.
bool exit_windows(platform::power::action what, bool force);
// The same, with platform::power's result: 0, or why it did not happen.
int request_power_action(platform::power::action what, bool force);

// The notice that a power-off the user had asked for did not happen, with the
// reason (the errno of a failed request_power_action), in the user's language:
// kdura's chosen one, else the locale's, else English. UTF-8.
struct user_notice {
    std::string summary;
    std::string body;
};
user_notice power_off_refused_notice(int error);
// The same in the language of the code given ("en", "es", "fr"; English for
// any other). The reasons a user meets are told in that language; any other
// is the general sentence followed by the system's own text.
user_notice power_off_refused_notice(int error, std::string_view language);

// The D-Bus address at which the power action looks for the login manager;
// empty for the system bus. Defined once by each build of the program.
std::string login_manager_bus_address();
// The D-Bus address of the desktop's notification service; empty for the
// user's session bus. Defined once by each build of the program.
std::string notification_bus_address();

}  // namespace kdura
