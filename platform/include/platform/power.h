#pragma once
// The machine's power switch and the user's session, through the login
// manager (systemd-logind) on D-Bus. No shell, no helper program: the same
// calls whatever desktop runs.
//
// Failure convention: 0 or -errno. -EPERM means the login manager said this
// caller may not (any answer but "yes" to its CanPowerOff / CanReboot
// question); nothing was requested then.
#include <string>

namespace platform::power {

enum class action {
    log_off,  // end the caller's session
    reboot,
    power_off,
};

// Asks the login manager on the bus at bus_address ("unix:path=..."; empty
// means the system bus) for the action, without interaction. For reboot and
// power-off the matching Can... question comes first. ignore_inhibitors asks
// to override inhibitor locks where the login manager knows such a request;
// it does not matter for log_off. 0 once the login manager accepted.
int request(action what, bool ignore_inhibitors, const std::string& bus_address);

}  // namespace platform::power
