#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace morvelle::platform {

// Waits until what was written to the file at `path` is on the disk (whoever wrote it). The
// error is the system's text.
Status sync_file(const std::filesystem::path& path);

// Waits until the folder's entries (files created, renamed or removed in it) are on the disk.
// Where the system keeps those in its journal anyway, this does nothing.
Status sync_folder(const std::filesystem::path& folder);

} // namespace morvelle::platform
