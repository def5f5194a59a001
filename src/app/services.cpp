#include "app/services.hpp"

#include "platform/process.hpp"

namespace morvelle {

StartupServices program_services() {
  // A dead encoder must show up as a failed write, not end the program.
  platform::ignore_broken_pipe_signal();
  StartupServices services;
  return services;
}

} // namespace morvelle
