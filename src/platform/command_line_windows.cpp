/*
 * Reads the arguments again from the wide command line as UTF-8, and switches the console's output
 * code page to UTF-8 while the guard lives.
 */
#include "platform/command_line.hpp"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>

#include "common/path_text.hpp"

namespace morvelle::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the wide list cannot be had, or its count differs from argc, the narrow arguments are
  // used instead.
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

Utf8ConsoleOutput::Utf8ConsoleOutput() {
  // Without a console GetConsoleOutputCP gives 0 and there is nothing to set.
  const UINT current = GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8) return;
  // previous_ is set only when the switch succeeds, so otherwise the destructor restores nothing.
  if (SetConsoleOutputCP(CP_UTF8)) previous_ = current;
}

Utf8ConsoleOutput::~Utf8ConsoleOutput() {
  if (previous_ != 0) (void)SetConsoleOutputCP(previous_);
}

} // namespace morvelle::platform
