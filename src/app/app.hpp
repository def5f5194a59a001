#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/display_keepalive.hpp"
#include "app/finishing.hpp"
#include "app/frame_rate.hpp"
#include "app/gpu_error_reports.hpp"
#include "app/key_bindings.hpp"
#include "app/notice_board.hpp"
#include "app/outcome_texts.hpp"
#include "app/song_render_job.hpp"
#include "app/window.hpp"
#include "app/window_system_watch.hpp"
#include "core/catalogue.hpp"
#include "core/ports.hpp"
#include "core/trip_clock.hpp"

namespace morvelle {

inline constexpr std::uint32_t kRecordingFps = 60;
inline constexpr std::uint32_t kFallbackSampleRate = 48000;
inline constexpr std::uint16_t kFallbackChannels = 2;
// How long the loop waits for events while there is nothing to draw (an iconified window, a lost
// display): short enough that a request to end is seen at once.
inline constexpr double kIdleWaitSeconds = 0.1;

// The parts the application is built from; any may be absent.
struct AppServices {
  RendererFactory make_renderer;
  std::unique_ptr<GuiLayer> gui;
  RecorderStarter start_recorder;
  NowFn now = real_now;
  // Ends the process at once (the close button).
  std::function<void()> exit_process;
  // Reports a failure that needs the user's attention (the error box).
  std::function<void(const std::string&)> report_error;
  // Whether something outside the window (a signal, a console event) asked the program to end
  // since the last call; asked once per loop iteration.
  std::function<bool()> end_requested;
  // The work begun at start-up (the recovery of recordings), run beside the window the way a
  // recording is finished; what it returns is shown in the window (an empty text tells nothing).
  // `leaving` turns true once the program is to end: work that waits should stop waiting.
  std::function<std::string(const FinishProgress& progress, const std::function<bool()>& leaving)> startup_work;
  // Keeps the display on while the window is in view.
  std::unique_ptr<platform::WakeRequester> wake_requester;
  // Starts the render of a song file dropped on the window.
  SongRenderStarter start_song_render;
};

// The application object and handler of the event loop. Event-loop thread only.
class App {
public:
  App(AppServices services, std::unique_ptr<AudioInput> audio, Instant startup, SceneSeed seed,
      Instant fps_window_start);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Event-loop handlers.
  void resumed();
  void about_to_wait();
  void on_resized(std::uint32_t width, std::uint32_t height);
  void on_close_requested();
  void on_iconified(bool iconified);
  void on_key(const KeyPress& key);
  // Files dropped on the window: the first is rendered with what the window draws now.
  void on_drop(const std::vector<std::filesystem::path>& files);
  void redraw();

  // Runs the event loop until it is told to exit. A fault inside a window callback ends the loop
  // and is rethrown here.
  void run();

  void start_recording();
  // Hands a running recording to the finisher; the window goes on meanwhile.
  void stop_recording();
  // Ends the program the way Esc does; every way to end it goes through here. A running
  // recording is handed to the finisher, and the loop ends once every finish is done, with the
  // window drawing and showing the progress until then.
  void request_exit();
  // The session ends (logoff, shutdown) once this returns: ends the program the way Esc does, but
  // waits here, without drawing, until every recording is saved and told.
  void end_with_session();
  // Whether a recording (or the start-up work) is still being finished, or its outcome untold.
  bool finishing() const { return finisher_.busy(); }
  void apply_resolution();
  void toggle_fullscreen();

  bool exit_requested() const { return exit_requested_; }
  // The window or the renderer could not be made: the loop ended before anything was shown.
  bool start_failed() const { return start_failed_; }
  // The connection to the display was lost: the loop ended without touching the window again.
  bool display_lost() const { return display_lost_; }
  // Nothing to draw: the window is iconified or has no pixels.
  bool idle() const { return iconified_ || window_empty_; }
  bool recording() const { return recorder_ != nullptr; }
  // A dropped song is being rendered (or its render is ending).
  bool rendering() const { return song_render_ != nullptr; }
  bool fullscreen() const { return fullscreen_; }
  RenderResolution resolution() const { return resolution_; }
  std::uint32_t visual() const { return visual_; }
  const TripClock& trip() const { return trip_; }
  std::uint32_t fps() const { return frame_rate_.fps(); }
  GLFWwindow* window() const { return window_.get(); }

  // Runs `body`, stashing any exception for run() to rethrow.
  template <typename F> void guarded(F&& body) noexcept {
    try {
      body();
    } catch (...) {
      if (!pending_fault_) pending_fault_ = std::current_exception();
      exit_requested_ = true;
    }
  }

private:
  TripParams trip_params(Instant now) const;
  UiInputs ui_inputs(const AudioFeatures& audio, std::string notice) const;
  // Prints an outcome on the console and shows it in the window.
  void tell(const OutcomeTexts& texts);
  // Takes the running recording away from the frame loop (null when none runs), with the end of
  // its sound file, which the finishing side waits for.
  struct TakenRecording {
    std::unique_ptr<RecordingSession> session;
    TapEnd sound_end;
  };
  TakenRecording take_recording();
  // Tells the outcomes of finished jobs, and ends the loop when it waited for them.
  void take_finished();
  void end_when_finished();
  // The GPU device is gone: saves the recording up to here, tells it and ends the loop.
  void end_after_gpu_loss(const std::string& reason);
  // The display is gone: saves the recording without drawing and ends the loop.
  void end_after_display_loss();
  // Handles what the window system has for us: waits for it while nothing is to be drawn.
  void pump_events();
  // Tells (console and notice) that audio capture came back or went.
  void take_audio_state_change();
  void apply_actions(const UiActions& actions);
  void hand_off(CapturedFrame&& frame);
  void install_callbacks();
  // Shows the render's newest frame and tells its end once it has ended.
  void follow_song_render();
  // Asks a running render to stop; its end is told as it comes.
  void cancel_song_render();
  // The notice line while a song is being rendered.
  std::string song_render_notice(Instant now) const;
  // Asks for the display (and while recording the system) to be kept awake as the window's state
  // calls for; every turn of the loop.
  void update_keepalive();

  AppServices services_;
  std::unique_ptr<AudioInput> audio_;
  WindowHandle window_;
  std::unique_ptr<FrameRenderer> renderer_;
  bool gui_attached_ = false;
  FullscreenSwitch fullscreen_switch_;
  bool shown_ = false;
  DisplayKeepalive keepalive_;

  std::unique_ptr<RecordingSession> recorder_;
  std::optional<PixelSize> rec_size_;

  std::unique_ptr<SongRenderJob> song_render_;
  std::string song_name_;
  Instant song_render_started_{};
  std::optional<Instant> song_render_cancelled_; // since Esc or the end of the program asked it to stop

  std::uint32_t visual_ = visual_number(VisualKind::FractalOne);
  RenderResolution resolution_ = RenderResolution::FullHd;
  std::uint32_t style_ = 0;
  float mx_speed_ = 1.0f;
  float mx_glow_ = 1.0f;
  float mx_intensity_ = 1.0f;
  TripClock trip_;
  bool fullscreen_ = false;
  FrameRateCounter frame_rate_;
  NoticeBoard notices_;
  GpuErrorReports gpu_reports_;

  // Ends once every finish (and a render) is done; shared with the start-up work's thread.
  std::shared_ptr<std::atomic<bool>> leaving_ = std::make_shared<std::atomic<bool>>(false);
  bool close_process_ = false; // and then by ending the process (the close button)
  WindowSystemWatch window_watch_;
  bool iconified_ = false;
  bool window_empty_ = false;
  bool display_lost_ = false;

  bool exit_requested_ = false;
  bool start_failed_ = false;
  bool redraw_requested_ = false;
  std::exception_ptr pending_fault_;
  // Last, so that it is the first to go: it waits for the finishes it runs.
  Finisher finisher_;
};

} // namespace morvelle
