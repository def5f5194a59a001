#pragma once

#include <string>
#include <vector>

namespace morvelle::platform {

// Quotes one argument so that CommandLineToArgvW and the C runtime's parser give it back
// unchanged: left bare when it is non-empty and holds no blank or quote; otherwise wrapped in
// quotes, with each quote escaped and the backslashes before a quote (or before the closing
// quote) doubled. Backslashes elsewhere stay as they are. Works on any wide string (UTF-16 on
// Windows), so non-ASCII text passes through untouched.
std::wstring quote_windows_argument(const std::wstring& arg);

// The full command line for CreateProcessW: the program, then every argument, each quoted and
// separated by one space. The program is quoted by the simpler rule that applies to the first
// token (in quotes when it holds a blank; a Windows path can hold no quote).
std::wstring windows_command_line(const std::wstring& program, const std::vector<std::wstring>& args);

} // namespace morvelle::platform
