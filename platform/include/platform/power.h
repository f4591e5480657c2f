#pragma once
// The machine's power switch and the user's session, through the login
// manager (systemd-logind) on D-Bus. No shell, no helper program: the same
// calls whatever desktop runs.
//
// Failure convention: 0 or -errno. The login manager's answer to its
// CanPowerOff / CanReboot question, when it is not "yes", comes back as
// -EPERM ("no", or "challenge": it would ask the user to authenticate, and
// these calls never ask) or -EOPNOTSUPP ("na": the machine cannot do it);
// nothing was requested then. Polkit's refusal of a call is -EACCES; any
// other error the login manager answers with, one sd-bus has no errno for
// (org.freedesktop.DBus.Error.Failed among them), -EIO; an answer that cannot
// be read (not a word, or a word other than these four), -EBADMSG. A bus
// that refuses the connection or our authentication is -ECONNREFUSED. The
// whole of a call (connecting, authenticating, every answer) ends within a
// few seconds, else -ETIMEDOUT: it blocks the calling thread for that long.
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

// Only the question of request (for log_off there is none: 0): whether the
// action could be requested now. Bounded as request is: a window asks from a
// thread of its own.
int check(action what, const std::string& bus_address);

// What a failure of request or check means to the user, for the texts that
// tell it; error is the failure's errno (positive).
enum class refusal {
    unreachable,    // no bus, no login manager on it, the connection or authentication refused, or dropped
    no_answer,      // no answer in time
    not_allowed,    // "no", "challenge", or polkit's refusal of the request; nothing else
    not_available,  // "na": this machine cannot do it
    other,          // anything else: the system's own reason tells it
};
refusal refusal_of(int error);

}  // namespace platform::power
