#pragma once

#include <string>
#include <vector>

namespace morvelle::platform {

// The program's arguments after its name, as UTF-8. On Windows they are read again from the wide
// command line: main's narrow ones are in the ANSI code page, which cannot hold every file name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// While it lives, the console shows what the program writes as UTF-8 (on Windows it shows the
// OEM code page otherwise, which garbles "Zoë ♪", "·" and "№"); the console's own setting comes
// back when it goes. Nothing to do where terminals take UTF-8 anyway.
class Utf8ConsoleOutput {
public:
  Utf8ConsoleOutput();
  ~Utf8ConsoleOutput();
  Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
  Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

private:
  unsigned previous_ = 0; // 0: nothing to restore
};

} // namespace morvelle::platform
