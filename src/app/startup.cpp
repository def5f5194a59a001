#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/outcome_texts.hpp"
#include "app/startup_error.hpp"
#include "common/console.hpp"
#include "common/path_text.hpp"
#include "common/session_log.hpp"
#include "platform/end_requests.hpp"
#include "platform/env.hpp"
#include "platform/wake_request.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/encoder_discovery.hpp"
#include "recorder/recovery.hpp"

namespace morvelle {

const char* audio_active_line() {
#ifdef _WIN32
  return "Audio: WASAPI loopback actief (systeem-audio).";
#else
  return "Audio: PulseAudio loopback actief (systeem-audio).";
#endif
}

std::string audio_off_text(const std::string& reason) { return "Audio uitgeschakeld - " + reason; }

std::string panic_message(const char* what) {
  if (what == nullptr || *what == '\0') return std::string(kPanicPrefix) + kUnknownPanic;
  return std::string(kPanicPrefix) + what;
}

namespace {

constexpr const char* kRecoveryFailed = "Herstel van opnames mislukt: ";
constexpr const char* kUnknownFault = "onbekende fout";
constexpr int kDisplayLostExitCode = 1;

// The recovery of leftover recordings, for its own thread: whatever goes wrong in it is told on
// standard error and does not reach the program.
std::string recover_in_background(const std::filesystem::path& folder, const std::filesystem::path& encoder,
                                  const FinishProgress& progress, const std::function<bool()>& leaving) {
  try {
    RecoveryOptions options;
    options.folder = folder;
    options.encoder_path = encoder;
    options.progress = progress;
    // A set still being written by something else is not waited for once the program is to end.
    options.should_stop = leaving;
    return recovery_notice(recover_recordings(options));
  } catch (const std::exception& fault) {
    print_error_line(std::string(kRecoveryFailed) + fault.what());
  } catch (...) {
    print_error_line(std::string(kRecoveryFailed) + kUnknownFault);
  }
  return {};
}

// Every console line also goes to the session log, for a program started without a terminal. A
// log that cannot be written stops nothing.
void start_session_log() {
  const auto path = platform::session_log_path();
  if (!path) return;
  auto log = SessionLog::open(*path);
  if (!log) return print_error_line(std::string(kSessionLogOff) + log.error().to_string());
  copy_console_to(std::move(*log));
}

// Reports a failure that stops the start; the program then ends with kFailedExitCode.
int failed_start(const Error& error) {
  report_startup_error(error.to_string());
  return kFailedExitCode;
}

int start_up(StartupServices& services) {
  // A request to end that comes during start-up is taken by the loop's first turn.
  platform::watch_end_requests();
  auto encoder = find_encoder();
  if (!encoder) return failed_start(encoder.error());
  // The test encode runs beside the start-up, so the first R finds the choice made.
  program_encoder_choice().prepare(*encoder);
  auto recordings = recordings_dir();
  if (!recordings) return failed_start(recordings.error());

  print_line("Morvelle start");
  print_line("FFmpeg: " + path_utf8(*encoder));
  print_line("Opnames: " + path_utf8(*recordings));
  print_line("Toetsen: R = record, K = resolutie, V = TikTok 9:16, F = fullscreen, Esc = afsluiten");
  print_line("UI-knoppen onderaan worden NIET meegenomen in de opname.");

  auto window_system = WindowSystem::open();
  if (!window_system) return failed_start(window_system.error());

  std::unique_ptr<AudioInput> audio;
  if (services.open_audio) {
    auto opened = services.open_audio();
    if (opened) {
      // A capture that could not open yet keeps trying; the window tells when it runs.
      audio = std::move(*opened);
      if (const AudioState state = audio->state(); state.running) {
        print_line(audio_active_line());
      } else {
        print_error_line(audio_off_text(state.reason));
      }
    } else {
      print_error_line(audio_off_text(opened.error().to_string()));
    }
  }

  const Instant startup = MonoClock::now();
  const SceneSeed seed = seed_scene_generator(read_wall_time());
  const Instant fps_window_start = MonoClock::now();

  AppServices app_services;
  app_services.gui = services.make_gui ? services.make_gui() : nullptr;
  app_services.make_renderer = services.make_renderer;
  app_services.start_recorder = services.start_recorder;
  app_services.report_error = [](const std::string& message) { report_startup_error(message); };
  // Recordings a crash left unfinished are finished beside the window, not before it.
  app_services.startup_work = [folder = *recordings, encoder_path = *encoder](const FinishProgress& progress,
                                                                              const std::function<bool()>& leaving) {
    return recover_in_background(folder, encoder_path, progress, leaving);
  };
  if (services.start_song_render)
    app_services.start_song_render = [start = services.start_song_render, folder = *recordings,
                                      encoder_path = *encoder](const SongRenderOrder& order) {
      return start(order, folder, encoder_path);
    };
  app_services.wake_requester = platform::open_wake_requester();
  app_services.end_requested = platform::take_end_request;
  app_services.exit_process = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };

  App app(std::move(app_services), std::move(audio), startup, seed, fps_window_start);
  app.run();
  platform::end_requests_done();
  if (app.display_lost()) {
    // The window and the GPU surface cannot be released without their display: the recording is
    // saved and told, so the program ends here.
    std::fflush(nullptr);
    std::_Exit(kDisplayLostExitCode);
  }
  return app.start_failed() ? kFailedExitCode : kNormalExitCode;
}

} // namespace

int run_program(StartupServices services) {
  try {
    start_session_log();
    return start_up(services);
  } catch (const std::exception& fault) {
    report_startup_error(panic_message(fault.what()));
  } catch (...) {
    report_startup_error(panic_message(nullptr));
  }
  return kFailedExitCode;
}

} // namespace morvelle
