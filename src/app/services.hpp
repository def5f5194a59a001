#pragma once

#include "app/startup.hpp"

namespace morvelle {

// The real parts the program is built from.
StartupServices program_services();

} // namespace morvelle
