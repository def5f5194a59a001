#pragma once
#ifndef _WIN32

#include <memory>
#include <optional>
#include <string>

#include "platform/wake_request.hpp"

namespace morvelle::platform {

// Inhibits the screen saver through the org.freedesktop.ScreenSaver service of the D-Bus bus at
// `bus_address` while a level with the display is requested. The bus is spoken to on a thread of
// its own, so a request never waits for it; where there is no bus (none given, or none there) or
// no such service nothing happens. Destruction lets go of an inhibit and waits for that.
std::unique_ptr<WakeRequester> open_screensaver_inhibit(std::optional<std::string> bus_address);

} // namespace morvelle::platform

#endif
