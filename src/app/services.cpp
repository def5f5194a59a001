/*
 * Fills StartupServices with the program's real audio capture, renderer, GUI, recording starter
 * and song-render starter.
 */
#include "app/services.hpp"

#include "app/song_render_job.hpp"
#include "audio/loopback_capture.hpp"
#include "common/console.hpp"
#include "platform/process.hpp"
#include "recorder/recorder.hpp"
#include "renderer/gui_renderer.hpp"
#include "renderer/renderer.hpp"
#include "ui/gui.hpp"

namespace morvelle {

StartupServices program_services() {
  // A dead encoder must show up as a failed write, not end the program.
  platform::ignore_broken_pipe_signal();
  StartupServices services;
  services.open_audio = []() -> Result<std::unique_ptr<AudioInput>> { return LoopbackCapture::open(); };
  // The adapter line is printed only once a renderer exists; a failure passes its error up without
  // printing anything.
  services.make_renderer = [](GLFWwindow* window) -> Result<std::unique_ptr<FrameRenderer>> {
    auto renderer = Renderer::create(window, imgui_painter_factory());
    if (!renderer) return fail(renderer.error());
    print_line(adapter_line((*renderer)->adapter()));
    // Hands the concrete renderer on as the FrameRenderer interface the window uses.
    return std::unique_ptr<FrameRenderer>(std::move(*renderer));
  };
  services.make_gui = [] { return std::make_unique<Gui>(); };
  // Both starters are plain functions, not lambdas.
  services.start_recorder = start_recording_session;
  services.start_song_render = start_song_render_thread;
  return services;
}

} // namespace morvelle
