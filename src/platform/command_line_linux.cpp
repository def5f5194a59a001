/*
 * Linux terminals already take UTF-8, so the arguments are copied as given and the console guard
 * does nothing.
 */
#include "platform/command_line.hpp"

namespace morvelle::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

Utf8ConsoleOutput::Utf8ConsoleOutput() = default;
Utf8ConsoleOutput::~Utf8ConsoleOutput() = default;

} // namespace morvelle::platform
