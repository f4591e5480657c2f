#pragma once
// A message for the user through the desktop's notification service
// (org.freedesktop.Notifications on the user's session bus), as the file
// manager and every other desktop program shows one.
#include <string>

namespace platform::notify {

// Hands the notice to the service at bus_address ("unix:path=..."; empty
// means the user's session bus) and returns without waiting for its answer,
// so a caller on a window's thread never waits on the service. Texts are
// UTF-8. 0 once the message was sent, -errno otherwise (no bus, say).
int show(const std::string& app_name, const std::string& summary, const std::string& body,
         const std::string& bus_address = {});

}  // namespace platform::notify
