#include "app/services.hpp"

#include "platform/process.hpp"
#include "renderer/renderer.hpp"

namespace morvelle {

StartupServices program_services() {
  // A dead encoder must show up as a failed write, not end the program.
  platform::ignore_broken_pipe_signal();
  StartupServices services;
  services.make_renderer = [](GLFWwindow* window) -> Result<std::unique_ptr<FrameRenderer>> {
    return Renderer::create(window, {});
  };
  return services;
}

} // namespace morvelle
