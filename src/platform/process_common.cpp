/*
 * Formats an ExitStatus for messages, such as "exit status: 1" or "signal: 9".
 */
#include "platform/process.hpp"

namespace morvelle::platform {

std::string ExitStatus::describe() const {
  if (exited) return "exit status: " + std::to_string(code);
  return "signal: " + std::to_string(signal);
}

} // namespace morvelle::platform
