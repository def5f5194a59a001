#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"

namespace morvelle {

// How start-up reaches the parts of the program that live in other subsystems.
struct StartupServices {
  std::function<Result<std::unique_ptr<AudioInput>>()> open_audio;
  std::function<std::unique_ptr<GuiLayer>()> make_gui;
  RendererFactory make_renderer;
  RecorderStarter start_recorder;
  // Renders a song dropped on the window into `folder` with the encoder program `encoder`.
  std::function<Result<std::unique_ptr<SongRenderJob>>(
      const SongRenderOrder& order, const std::filesystem::path& folder, const std::filesystem::path& encoder)>
      start_song_render;
};

// The standard-output line that announces running audio capture.
const char* audio_active_line();
// "Audio uitgeschakeld - " + why capture does not run.
std::string audio_off_text(const std::string& reason);

// The process's exit status after a normal end, and after a start that failed or a fault, so that
// launchers and scripts can tell.
inline constexpr int kNormalExitCode = 0;
inline constexpr int kFailedExitCode = 1;

// The program: start-up checks, banner, event loop, audio, seeding, App and the loop, all under
// the top-level fault guard. Returns the exit status; every failure has been reported by then.
int run_program(StartupServices services);

// "Panic: " + the fault's text, or the text for a fault without one.
std::string panic_message(const char* what);

} // namespace morvelle
