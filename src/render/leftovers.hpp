#pragma once

#include <filesystem>
#include <optional>

#include "common/error.hpp"
#include "platform/file_claim.hpp"

namespace morvelle {

// A running render holds a claim on a lock file beside its output and one in its folder of
// messages; the system lets go of both however the process ends, even killed. What an earlier
// render left behind (a closed terminal, a crash) is then known by a lock file nobody holds.

// The lock file of a render's messages folder.
std::filesystem::path message_folder_lock(const std::filesystem::path& folder);

// Removes what earlier renders into `output_folder` left there, and their message folders in
// `temp_folder` (those named kMessageFolderPrefix...), where no running render holds the lock.
void remove_render_leftovers(const std::filesystem::path& output_folder, const std::filesystem::path& temp_folder);

inline constexpr const char* kMessageFolderPrefix = "morvelle-render-";

// Takes the claim on `lock`, the first step of a render; fails when another render holds it or
// the folder takes no files.
Result<platform::FileClaim> claim_render_lock(const std::filesystem::path& lock);

} // namespace morvelle
