// Writes its arguments after the first, NUL-separated and UTF-8, to the file named by the first,
// and one line to standard output and standard error, so tests can check how arguments and
// output streams reach a child.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

// The C runtime's narrow argv loses characters outside the code page; read the wide command line.
static std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), n, nullptr, nullptr);
    args.push_back(utf8);
  }
  LocalFree(wide);
  return args;
}
#else
static std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

int main(int argc, char** argv) {
  const auto args = arguments(argc, argv);
  if (args.empty()) return 2;
  std::ofstream out(std::filesystem::u8path(args[0]), std::ios::binary | std::ios::trunc);
  for (size_t i = 1; i < args.size(); ++i)
    out << args[i] << '\0';
  std::puts("to standard output");
  std::fputs("to standard error\n", stderr);
  return 7;
}
