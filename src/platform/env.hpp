#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvelle::platform {

// Value of an environment variable (UTF-8), or none when unset.
std::optional<std::string> get_env(const char* name);

// Folder that holds the program's own folder for the start-up error log: %APPDATA% on Windows,
// $XDG_CONFIG_HOME or else $HOME/.config elsewhere. None when the variables are unset.
std::optional<std::filesystem::path> app_data_dir();

// The session log's file: %LOCALAPPDATA%\Morvelle\morvelle.log on Windows,
// $XDG_STATE_HOME/morvelle/morvelle.log or else ~/.local/state/morvelle/morvelle.log elsewhere.
// None when the variables are unset.
std::optional<std::filesystem::path> session_log_path();

// The user's profile folder (%USERPROFILE% on Windows, $HOME elsewhere), or none.
std::optional<std::filesystem::path> user_profile_dir();

// File name of the encoder executable on this platform.
const char* encoder_file_name();

// The null device.
std::filesystem::path null_device();

} // namespace morvelle::platform
