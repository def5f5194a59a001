#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace morvelle::platform {

// Full path of the running executable; the error is the system's own text.
Result<std::filesystem::path> current_exe_path();

} // namespace morvelle::platform
