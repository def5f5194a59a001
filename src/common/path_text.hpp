#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvelle {

// A path as UTF-8 text, for messages, logs and child arguments. Never path::string(): under MSVC
// it converts to the ANSI code page and throws for a folder such as C:\Users\Zoë outside it.
inline std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The path that UTF-8 text names (a narrow string would be read in the ANSI code page).
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace morvelle
