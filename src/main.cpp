#include "app/services.hpp"
#include "app/startup.hpp"
#include "common/console.hpp"
#include "platform/running_marker.hpp"

int main() {
  // Held until the program ends, so an installer run meanwhile asks to close Morvelle first.
  const auto running = morvelle::platform::hold_running_marker();
  if (!running) morvelle::print_error_line(running.error().to_string());
  return morvelle::run_program(morvelle::program_services());
}
