#include "platform/windows_quoting.hpp"

namespace morvelle::platform {

namespace {

bool needs_quotes(const std::wstring& arg) {
  return arg.empty() || arg.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

} // namespace

std::wstring quote_windows_argument(const std::wstring& arg) {
  if (!needs_quotes(arg)) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote escape each other; one more escapes the quote itself.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes before the closing quote must not escape it.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring windows_command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line =
      program.find_first_of(L" \t") == std::wstring::npos && !program.empty() ? program : L"\"" + program + L"\"";
  for (const auto& arg : args) {
    line.push_back(L' ');
    line += quote_windows_argument(arg);
  }
  return line;
}

} // namespace morvelle::platform
