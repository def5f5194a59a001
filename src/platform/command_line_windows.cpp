#include "platform/command_line.hpp"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>

#include "common/path_text.hpp"

namespace morvelle::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i)
    args.push_back(path_utf8(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return args;
}

} // namespace morvelle::platform
