#include "system_app.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <corvo/charset.h>
#include <corvo/environment.h>
#include <corvo/locale_info.h>
#include <corvo/path.h>
#include <corvo/settings_file.h>
#include <corvo/special_folders.h>
#include <platform/notify.h>
#include <platform/power.h>
#include <sysint/power_protocol.h>
#include <yrt/file_lock.h>

namespace kdura {

namespace {

// After a marker was removed, before it is looked for again.
constexpr int after_removal_ms = 100;

}  // namespace

bool remove_path_narrow(const std::string& path) {
    const corvo::wstring wide = corvo::to_wide_default(path);
    return !wide.empty() && corvo::remove_path(wide);
}

int request_power_action(platform::power::action what, bool force) {
    return platform::power::request(what, force, login_manager_bus_address());
}

bool exit_windows(platform::power::action what, bool force) {
    return request_power_action(what, force) == 0;
}

user_notice power_off_refused_notice(int error, std::string_view language) {
    struct texts {
        const char* summary;
        const char* lead;  // before the reason
        const char* unreachable;
        const char* no_answer;
        const char* not_allowed;
        const char* not_available;
        const char* not_done;  // followed by the system's reason in parentheses
    };
    static const std::pair<std::string_view, texts> by_language[] = {
        {"en",
         {"Klendura - Computer Shutdown",
          "The computer was not shut down: ", "the system's login manager could not be reached",
          "the system's login manager did not answer in time", "this user is not allowed to shut it down",
          "this computer cannot be shut down from here", "the system's login manager did not carry it out"}},
        {"es",
         {"Klendura - Apagado del equipo",
          "El equipo no se ha apagado: ", "no se pudo contactar con el gestor de sesiones del sistema",
          "el gestor de sesiones del sistema no respondió a tiempo", "este usuario no tiene permiso para apagarlo",
          "este equipo no se puede apagar desde aquí", "el gestor de sesiones del sistema no lo llevó a cabo"}},
        {"fr",
         {"Klendura - Arrêt de l'ordinateur",
          "L'ordinateur n'a pas été éteint\u00A0: ", "le gestionnaire de sessions du système est injoignable",
          "le gestionnaire de sessions du système n'a pas répondu à temps",
          "cet utilisateur n'a pas le droit de l'éteindre", "cet ordinateur ne peut pas être éteint d'ici",
          "le gestionnaire de sessions du système ne l'a pas effectué"}},
    };
    const texts* t = &by_language[0].second;
    for (const auto& [code, words] : by_language)
        if (language == code) t = &words;

    std::string reason;
    switch (platform::power::refusal_of(error)) {
        case platform::power::refusal::unreachable:
            reason = t->unreachable;
            break;
        case platform::power::refusal::no_answer:
            reason = t->no_answer;
            break;
        case platform::power::refusal::not_allowed:
            reason = t->not_allowed;
            break;
        case platform::power::refusal::not_available:
            reason = t->not_available;
            break;
        case platform::power::refusal::other:
            reason = std::string(t->not_done) + " (" + std::strerror(error) + ")";
            break;
    }
    return {t->summary, t->lead + reason + "."};
}

user_notice power_off_refused_notice(int error) {
    // kdura's language setting, as its windows use it; else the locale's.
    std::string language;
    corvo::settings_file settings;
    if (settings.open(corvo::settings_user_read, kdura_company, kdura_main_group))
        language = corvo::to_utf8_text(settings.get_string(u"LANGUAGE", {}), '?');
    if (language.empty()) language = corvo::locale_info::instance().language();
    return power_off_refused_notice(error, language);
}

bool SystemApp::wait_for_shutdown_command() {

    // One waiter per user serves every kdura process.
    yrt::file_lock system_lock;
    if (!system_lock.open(system_lock_name, {}) || !system_lock.try_lock()) return false;

    // Without its pending lock the waiter could never see that nobody wants
    // the power-off any more, and would wait for ever.
    yrt::file_lock pending_lock;
    if (!pending_lock.open(pending_lock_name, {})) return false;

    const std::string folder = corvo::temp_folder_narrow();
    if (folder.empty()) return false;
    const std::string marker = folder + shutdown_command_file;

    // A marker from an earlier run must never power the machine off; one that
    // cannot be removed leaves the waiter unable to tell it from a new one.
    if (remove_shutdown_marker(marker)) corvo::sleep_ms(after_removal_ms);
    if (corvo::get_path_kind_narrow(marker) != corvo::path_missing) return false;

    const auto marker_exists = [&] { return corvo::is_file_narrow(marker); };
    const auto try_pending_lock = [&] { return pending_lock.try_lock(); };
    for (;;) {
        corvo::sleep_ms(waiter_cycle_ms);
        switch (waiter_cycle(marker_exists, try_pending_lock)) {
            case waiter_step::wait:
                break;
            case waiter_step::power_off: {
                const int error = request_power_action(platform::power::action::power_off, false);
                if (error == 0) return true;
                // The user may have walked away trusting the machine to go off:
                // it stays on, so say why. The marker has done its part.
                remove_shutdown_marker(marker);
                const user_notice notice = power_off_refused_notice(-error);
                // Nothing else can tell the user; a desktop without the
                // service shows nothing.
                (void)platform::notify::show("Klendura", notice.summary, notice.body, notification_bus_address());
                return false;
            }
            case waiter_step::done:
                return true;
        }
    }
}

waiter_step waiter_cycle(const std::function<bool()>& marker_exists, const std::function<bool()>& try_pending_lock) {
    if (marker_exists()) return waiter_step::power_off;
    if (!try_pending_lock()) return waiter_step::wait;
    // kdura writes the marker before it lets go of its lock, so a marker
    // written after the first look is there now: kdura never has to wait
    // for this loop between the two.
    return marker_exists() ? waiter_step::power_off : waiter_step::done;
}

}  // namespace kdura
