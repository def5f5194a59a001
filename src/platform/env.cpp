#include "platform/env.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvelle::platform {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#ifdef _WIN32
namespace {
std::optional<std::filesystem::path> get_env_path(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), needed);
  if (written == 0 || written >= needed) return std::nullopt;
  value.resize(written);
  return std::filesystem::path(value);
}
} // namespace

std::optional<std::filesystem::path> app_data_dir() { return get_env_path(L"APPDATA"); }
std::optional<std::filesystem::path> user_profile_dir() { return get_env_path(L"USERPROFILE"); }
const char* encoder_file_name() { return "ffmpeg.exe"; }
std::filesystem::path null_device() { return "NUL"; }
#else
std::optional<std::filesystem::path> app_data_dir() {
  if (auto xdg = get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg);
  if (auto home = get_env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".config";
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
