/*
 * Resolves per-user folders, the session log's location, the encoder's file name and the null
 * device from environment variables, with one implementation per platform chosen at compile time.
 * On Windows every lookup goes through get_env_wide, which reads the wide environment in two
 * calls, first the size and then the value. Folder lookups wrap that in get_env_path, so an empty
 * value counts as unset. Elsewhere get_env wraps std::getenv, and the XDG variables are tried
 * before the $HOME-based defaults.
 */
#include "platform/env.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "platform/win_error.hpp"
#endif

namespace morvelle::platform {

namespace {
constexpr const char* kSessionLogName = "morvelle.log";
} // namespace

#ifdef _WIN32
namespace {
std::optional<std::wstring> get_env_wide(const wchar_t* name) {
  // Unset needs 0; an empty value needs 1, for its terminator.
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  // Sized to include the terminator: for "abc" needed is 4, the second call writes 3 characters
  // and returns 3, and the resize below trims the string to 3.
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), needed);
  // If the value grew between the two calls, the call returns the size it now needs, which is not
  // below the buffer's. The variable is then treated as unset rather than read truncated.
  if (written >= needed) return std::nullopt;
  value.resize(written);
  return value;
}
// An empty folder variable counts as unset.
std::optional<std::filesystem::path> get_env_path(const wchar_t* name) {
  auto value = get_env_wide(name);
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}
} // namespace

// The wide environment, so the value is the same text whatever the ANSI code page.
std::optional<std::string> get_env(const char* name) {
  auto value = get_env_wide(widen(name).c_str());
  if (!value) return std::nullopt;
  return narrow(*value);
}

std::optional<std::filesystem::path> app_data_dir() { return get_env_path(L"APPDATA"); }
std::optional<std::filesystem::path> user_profile_dir() { return get_env_path(L"USERPROFILE"); }
std::optional<std::filesystem::path> session_log_path() {
  auto local = get_env_path(L"LOCALAPPDATA");
  if (!local) return std::nullopt;
  // For LOCALAPPDATA=C:\Users\x\AppData\Local this gives
  // C:\Users\x\AppData\Local\Morvelle\morvelle.log.
  return *local / "Morvelle" / kSessionLogName;
}
const char* encoder_file_name() { return "ffmpeg.exe"; }
std::filesystem::path null_device() { return "NUL"; }
#else
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> app_data_dir() {
  // An empty XDG_CONFIG_HOME falls through to $HOME/.config; with both unset or empty there is no
  // folder.
  if (auto xdg = get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg);
  if (auto home = get_env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}
std::optional<std::filesystem::path> session_log_path() {
  // A relative state folder is to be ignored.
  if (auto xdg = get_env("XDG_STATE_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / "morvelle" / kSessionLogName;
  // Also reached when XDG_STATE_HOME is empty, since an empty path is not absolute.
  if (auto home = get_env("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "state" / "morvelle" / kSessionLogName;
  return std::nullopt;
}
std::optional<std::filesystem::path> user_profile_dir() {
  auto home = get_env("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home);
}
const char* encoder_file_name() { return "ffmpeg"; }
std::filesystem::path null_device() { return "/dev/null"; }
#endif

} // namespace morvelle::platform
