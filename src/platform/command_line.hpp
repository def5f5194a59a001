#pragma once

#include <string>
#include <vector>

namespace morvelle::platform {

// The program's arguments after its name, as UTF-8. On Windows they are read again from the wide
// command line: main's narrow ones are in the ANSI code page, which cannot hold every file name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

} // namespace morvelle::platform
