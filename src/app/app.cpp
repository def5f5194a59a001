/*
 * Runs the desktop program's window loop. run() opens the window and renderer through resumed(),
 * then each pass pumps events, checks for a lost display or an outside request to end, collects
 * finished work and redraws. GLFW callbacks find the App through the window's user pointer and
 * call its handlers inside guarded(); run() stops on a pending_fault_ and rethrows it. A redraw
 * samples the audio, advances the trip, builds the GUI frame and its notice, draws, hands a
 * captured frame to the recorder and then applies the GUI's actions. Finishing a recording and
 * rendering a dropped song happen outside the loop (finisher_, song_render_). Once leaving_ is set
 * nothing new starts, and the loop ends only when the finisher is idle and no song render remains.
 */
#include "app/app.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <string>
#include <thread>

#include "app/song_drop.hpp"
#include "app/startup.hpp"
#include "common/console.hpp"
#include "common/path_text.hpp"

namespace morvelle {

namespace {
// Only valid once install_callbacks has stored this as the user pointer; every callback is
// installed after that.
App* app_of(GLFWwindow* window) { return static_cast<App*>(glfwGetWindowUserPointer(window)); }
} // namespace

// keepalive_ takes wake_requester out of services_ after services_ was moved in, so services_ must
// stay declared before keepalive_, since members initialise in declaration order.
App::App(AppServices services, std::unique_ptr<AudioInput> audio, Instant startup, SceneSeed seed,
         Instant fps_window_start)
    : services_(std::move(services)), audio_(std::move(audio)), keepalive_(std::move(services_.wake_requester)),
      trip_(startup, seed), frame_rate_(fps_window_start) {
  if (!services_.now) services_.now = real_now;
  // Startup work becomes the finisher's first job. Its stop check reads leaving_, so closing the
  // program early can cut it short. The empty line in the returned texts means tell() prints
  // nothing for it.
  if (auto work = std::move(services_.startup_work))
    finisher_.start(
        [work = std::move(work), leaving = leaving_](const FinishProgress& progress) {
          // The lambda keeps its own copy of leaving_ rather than this.
          return OutcomeTexts{{}, false, work(progress, [leaving] { return leaving->load(); })};
        },
        false);
  if (audio_) {
    // A capture that is already off at start is announced with its reason.
    if (const AudioState state = audio_->state(); !state.running) notices_.post(audio_off_text(state.reason));
  }
}

App::~App() {
  // The renderer's surface and the GUI's window-input adapter must go before the window.
  renderer_.reset();
  services_.gui.reset();
}

void App::install_callbacks() {
  GLFWwindow* w = window_.get();
  glfwSetWindowUserPointer(w, this);
  // Negative sizes are clamped to 0 before the unsigned cast; a zero side marks the window empty
  // in on_resized.
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow* win, int width, int height) {
    App* app = app_of(win);
    app->guarded([&] {
      app->on_resized(static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0)));
    });
  });
  glfwSetWindowCloseCallback(w, [](GLFWwindow* win) {
    // The close flag is cleared so GLFW never ends the loop by itself; request_exit decides, which
    // lets a recording or render finish first.
    glfwSetWindowShouldClose(win, GLFW_FALSE);
    App* app = app_of(win);
    app->guarded([&] { app->on_close_requested(); });
  });
  // Only marks the redraw, so no handler can throw here.
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) { app_of(win)->redraw_requested_ = true; });
  glfwSetWindowIconifyCallback(w, [](GLFWwindow* win, int iconified) {
    App* app = app_of(win);
    app->guarded([&] { app->on_iconified(iconified == GLFW_TRUE); });
  });
  glfwSetDropCallback(w, [](GLFWwindow* win, int count, const char** paths) {
    App* app = app_of(win);
    app->guarded([&] {
      std::vector<std::filesystem::path> files;
      for (int i = 0; i < count; ++i)
        files.push_back(path_from_utf8(paths[i]));
      app->on_drop(files);
    });
  });
  glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int scancode, int action, int) {
    App* app = app_of(win);
    app->guarded([&] {
      KeyPress press;
      // A repeat counts as a press; a release gives pressed false. glfwGetKeyName returns null for
      // keys with no printable name, which leaves text empty.
      press.pressed = action == GLFW_PRESS || action == GLFW_REPEAT;
      press.escape = key == GLFW_KEY_ESCAPE;
      press.key_code = key;
      if (const char* name = glfwGetKeyName(key, scancode)) press.text = name;
      app->on_key(press);
    });
  });
}

// Does nothing when a window already exists. On failure exit_requested_ is set, so run's loop
// never starts a pass.
void App::resumed() {
  if (window_) return;
  auto window = create_main_window();
  if (!window) {
    services_.report_error("Window maken mislukt: " + window.error().to_string());
    start_failed_ = true;
    exit_requested_ = true;
    return;
  }
  window_ = std::move(*window);
  install_callbacks();
  // The watch gets a way to end with the session and a test that says whether a recording, finish
  // or render is still busy.
  window_watch_.watch(window_.get(), {[this] { guarded([&] { end_with_session(); }); },
                                      [this] { return recording() || finishing() || rendering(); }});

  if (services_.make_renderer) {
    auto renderer = services_.make_renderer(window_.get());
    if (!renderer) {
      services_.report_error("GPU renderer starten mislukt: " + renderer.error().to_string());
      start_failed_ = true;
      exit_requested_ = true;
      // The window is dropped here while no renderer holds its surface.
      window_.reset();
      return;
    }
    renderer_ = std::move(*renderer);
    // The render size comes from the chosen resolution, not from the window's size.
    const PixelSize size = resolution_size(resolution_);
    renderer_->set_render_size(size.width, size.height);
  }

  float sx = 1.0f, sy = 1.0f;
  glfwGetWindowContentScale(window_.get(), &sx, &sy);
  // Only the horizontal content scale is passed as the GUI's scale.
  if (services_.gui) {
    services_.gui->attach(window_.get(), sx);
    gui_attached_ = true;
  }
  glfwShowWindow(window_.get());
  shown_ = true;
  redraw_requested_ = true;
}

void App::about_to_wait() {
  take_finished();
  // Any pass with a window asks for a redraw; run() still skips it while idle().
  if (window_) redraw_requested_ = true;
  update_keepalive();
}

void App::update_keepalive() { keepalive_.update(window_ && shown_ && !idle(), recorder_ != nullptr); }

// A minimised window reports 0 by 0; the renderer keeps its last size instead of resizing to
// nothing.
void App::on_resized(std::uint32_t width, std::uint32_t height) {
  window_empty_ = width == 0 || height == 0;
  if (renderer_ && !window_empty_) renderer_->resize(width, height);
}

void App::on_close_requested() { request_exit(); }

void App::on_iconified(bool iconified) {
  iconified_ = iconified;
  // The first frame after the window comes back is drawn at once.
  if (!iconified) redraw_requested_ = true;
}

// The recording is first handed to the finisher and the render cancelled, so end_when_finished can
// end at once only when nothing remains.
void App::request_exit() {
  stop_recording();
  cancel_song_render();
  leaving_->store(true);
  end_when_finished();
}

// Blocks until the finisher and the song render are done.
void App::end_with_session() {
  request_exit();
  finisher_.wait_until_idle();
  // Going cancels the render and waits until it has removed what it wrote.
  song_render_.reset();
  take_finished();
}

void App::end_when_finished() {
  // Called again from take_finished on every pass, so the ending happens on the first pass after
  // the last job is done.
  if (!leaving_->load() || finisher_.busy() || song_render_) return;
  // Set only by the GUI's close action: the window is hidden and the process told to exit.
  if (close_process_) {
    if (window_) glfwHideWindow(window_.get());
    shown_ = false;
    keepalive_.end();
    if (services_.exit_process) services_.exit_process();
  }
  exit_requested_ = true;
}

void App::take_finished() {
  for (const auto& outcome : finisher_.take_done())
    tell(outcome);
  follow_song_render();
  end_when_finished();
}

void App::on_drop(const std::vector<std::filesystem::path>& files) {
  // The program is ending: nothing new is started.
  if (leaving_->load()) return;
  const std::string song = files.empty() ? std::string() : path_utf8(files.front().filename());
  // answer_drop picks from whether a render or recording is running and from the file count.
  const DropAnswer answer = answer_drop(song_render_ != nullptr, recorder_ != nullptr, files.size());
  if (answer == DropAnswer::Nothing) return;
  if (answer != DropAnswer::Render) {
    notices_.post(refused_drop_notice(answer, song));
    return;
  }
  if (!services_.start_song_render) return;
  // A running renderer's current size wins over the resolution setting.
  const PixelSize size = renderer_ ? renderer_->render_size() : resolution_size(resolution_);
  const RenderLook look{visual_, style_, mx_speed_, mx_glow_, mx_intensity_};
  auto job = services_.start_song_render(SongRenderOrder{files.front(), size, look});
  if (!job) {
    tell(render_failed_texts(job.error()));
    return;
  }
  song_render_ = std::move(*job);
  song_name_ = song;
  song_render_started_ = services_.now();
  // A cancel time left over from a previous render would otherwise turn the new progress notice
  // into the stopping notice.
  song_render_cancelled_.reset();
  const PixelSize drawn = song_render_->size();
  print_line("Renderen: " + path_utf8(files.front()) + " -> " + path_utf8(song_render_->output()) + " (" +
             std::to_string(drawn.width) + "x" + std::to_string(drawn.height) + ", " +
             std::string(visual_display_label(visual_)) + ")");
  const std::string seed = std::to_string(song_render_->seed());
  print_line("Seed: " + seed + " (dezelfde beelden opnieuw met morvelle-render --seed " + seed + ")");
  // Only the first file is rendered; the notice names how many were dropped.
  if (files.size() > 1) notices_.post(several_dropped_notice(files.size(), song));
}

void App::follow_song_render() {
  if (!song_render_) return;
  // Each pass shows the render's newest frame instead of the live visual.
  if (auto frame = song_render_->take_frame(); frame && renderer_) renderer_->show_frame(*frame);
  auto end = song_render_->take_end();
  // take_end is empty while the render is still going.
  if (!end) return;
  if (!*end) {
    tell(render_failed_texts(end->error()));
  } else if (**end == RenderEnd::Cancelled) {
    tell(render_cancelled_texts());
  } else {
    tell(render_saved_texts(song_render_->output()));
  }
  song_render_.reset();
  // The live visual comes back once the render is gone.
  if (renderer_) renderer_->show_visual();
}

void App::cancel_song_render() {
  if (!song_render_) return;
  song_render_->cancel();
  // Only the first cancel's time is kept, so the stopping notice counts from the first Esc.
  if (!song_render_cancelled_) song_render_cancelled_ = services_.now();
}

// Needs song_render_ set when no cancel time is kept; redraw calls it only then.
std::string App::song_render_notice(Instant now) const {
  if (song_render_cancelled_)
    return render_stopping_notice(std::chrono::duration<double>(now - *song_render_cancelled_).count());
  const double seconds = std::chrono::duration<double>(now - song_render_started_).count();
  return render_progress_notice(song_name_, song_render_->progress(), seconds);
}

// Filters in order: GUI keyboard focus, unmapped keys, the render's lock, then the leaving state.
void App::on_key(const KeyPress& key) {
  if (gui_attached_ && services_.gui->wants_keyboard()) return;
  const auto command = key_command(key);
  if (!command) return;
  if (song_render_ && !allowed_while_rendering(*command)) return;
  // Once the program is leaving, keys only end it (again) or leave full screen.
  if (leaving_->load() && *command != KeyCommand::Escape && *command != KeyCommand::Fullscreen) return;
  switch (*command) {
  // Escape closes the first thing open: menu, then render, then full screen, else the program. In
  // full screen with a render running, the first Esc cancels the render and the second leaves full
  // screen.
  case KeyCommand::Escape:
    if (gui_attached_ && services_.gui->close_menu()) {
      // An open menu is closed first, as in any desktop program.
    } else if (song_render_) {
      cancel_song_render();
    } else if (fullscreen_) {
      toggle_fullscreen();
    } else {
      request_exit();
    }
    break;
  case KeyCommand::Record:
    if (recorder_) {
      stop_recording();
    } else {
      start_recording();
    }
    break;
  case KeyCommand::Fullscreen: toggle_fullscreen(); break;
  case KeyCommand::NextResolution:
    resolution_ = next_resolution(resolution_);
    apply_resolution();
    break;
  case KeyCommand::Portrait:
    resolution_ = RenderResolution::TikTok;
    apply_resolution();
    break;
  }
}

TripParams App::trip_params(Instant now) const {
  return TripParams{trip_.trip_time(now), static_cast<float>(trip_.trip_scene()), style_, visual_, mx_speed_, mx_glow_,
                    mx_intensity_};
}

UiInputs App::ui_inputs(const AudioFeatures& audio, std::string notice) const {
  UiInputs in;
  in.recording = recorder_ != nullptr;
  in.resolution_label = std::string(resolution_label(resolution_));
  in.visual_label = std::string(visual_display_label(visual_));
  in.fullscreen = fullscreen_;
  in.audio = audio;
  in.fps = frame_rate_.fps();
  in.visual = visual_;
  in.mx_speed = mx_speed_;
  in.mx_glow = mx_glow_;
  in.mx_intensity = mx_intensity_;
  in.notice = std::move(notice);
  if (song_render_) in.locked_hint = kRenderLockHint;
  if (audio_) {
    if (const AudioState state = audio_->state(); !state.running) in.audio_off_reason = audio_off_text(state.reason);
  }
  return in;
}

void App::take_audio_state_change() {
  if (!audio_) return;
  const auto change = audio_->take_state_change();
  if (!change) return;
  // A lost capture has said why on standard error already; its return is the start line again.
  if (change->running) {
    print_line(audio_active_line());
    notices_.post(audio_active_line());
  } else {
    notices_.post(audio_off_text(change->reason));
  }
}

void App::tell(const OutcomeTexts& texts) {
  // An empty line means the text was already printed where the outcome happened.
  if (texts.line.empty()) {
    // Told on the console where it happened.
  } else if (texts.to_stderr) {
    print_error_line(texts.line);
  } else {
    print_line(texts.line);
  }
  if (!texts.notice.empty()) notices_.post(texts.notice);
}

// Finished work and the audio state are taken before drawing, and the trip is advanced even with
// no window.
void App::redraw() {
  redraw_requested_ = false;
  const AudioFeatures audio = audio_ ? audio_->sample_features() : AudioFeatures{};
  const Instant now = services_.now();
  take_finished();
  take_audio_state_change();
  // The trip treats audio as active above 0.5.
  trip_.advance_trip(now, audio.audio_active > 0.5f);
  const TripParams trip = trip_params(now);
  if (!window_) return;

  float sx = 1.0f, sy = 1.0f;
  glfwGetWindowContentScale(window_.get(), &sx, &sy);
  const float pixels_per_point = sx;

  UiActions actions;
  GuiFrame gui_frame;
  // Outcomes come first, each in turn; while none is told, a finish's progress shows, then a
  // render's.
  std::string notice = notices_.show(now);
  // Order of the notice: a pending outcome, then a finish's percentage, then the render's
  // progress.
  if (const auto finishing = finisher_.shown_percent(); notice.empty() && finishing)
    notice = finishing_notice(*finishing);
  if (notice.empty() && song_render_) notice = song_render_notice(now);
  if (gui_attached_) gui_frame = services_.gui->run(ui_inputs(audio, std::move(notice)), actions, pixels_per_point);

  // From the first frame on: the read-back's buffers were made with the render target, so nothing
  // is waited for and no second of a recording is lost on a slow renderer.
  const bool capture = recorder_ != nullptr;
  if (renderer_) {
    auto result = renderer_->render(audio, trip, gui_frame, pixels_per_point, capture);
    const GpuFaults faults = renderer_->take_gpu_faults();
    // On a lost GPU the pass ends before the actions and the frame count.
    if (faults.lost) {
      // What the render call said is a consequence of the loss.
      end_after_gpu_loss(*faults.lost);
      return;
    }
    if (auto told = gpu_reports_.told(faults, recorder_ != nullptr)) tell(*told);
    // A render error is only reported; the next pass tries again. A frame is there only when one
    // was captured.
    if (!result) {
      services_.report_error("Render error: " + result.error().to_string());
    } else if (*result) {
      hand_off(std::move(**result));
    }
  }

  apply_actions(actions);
  frame_rate_.frame_done(services_.now());
}

void App::hand_off(CapturedFrame&& frame) {
  // A frame whose size differs from the recording's is dropped: with rec_size_ 1920x1080, a
  // 1280x720 frame never reaches the recorder.
  if (!recorder_ || !rec_size_ || *rec_size_ != PixelSize{frame.width, frame.height}) return;
  if (auto pushed = recorder_->push_frame(std::move(frame)); !pushed) {
    print_error_line("Frame schrijven mislukte, opname gestopt: " + pushed.error().to_string());
    stop_recording();
  }
}

void App::apply_actions(const UiActions& actions) {
  // The render keeps the size it started with and leaves recording alone; once the program is
  // leaving, nothing new starts.
  const bool locked = song_render_ != nullptr || leaving_->load();
  if (actions.toggle_record && !locked) {
    if (recorder_) {
      stop_recording();
    } else {
      start_recording();
    }
  }
  if (actions.cycle_resolution && !locked) {
    resolution_ = next_resolution(resolution_);
    apply_resolution();
  }
  // Choosing a visual restarts the trip from now. Full screen and the three sliders are applied
  // even while locked.
  if (actions.select_visual && !leaving_->load()) {
    visual_ = *actions.select_visual;
    trip_.restart_trip(services_.now());
  }
  if (actions.toggle_fullscreen) toggle_fullscreen();
  if (actions.set_speed) mx_speed_ = *actions.set_speed;
  if (actions.set_glow) mx_glow_ = *actions.set_glow;
  if (actions.set_intensity) mx_intensity_ = *actions.set_intensity;
  // close_process_ makes end_when_finished exit the process rather than only end the loop.
  if (actions.close) {
    close_process_ = true;
    request_exit();
  }
}

void App::apply_resolution() {
  if (renderer_) {
    const PixelSize size = resolution_size(resolution_);
    renderer_->set_render_size(size.width, size.height);
  }
  // A recording cannot change size, so a new resolution stops it.
  if (recorder_) {
    print_line("Resolutie gewijzigd - opname gestopt om afmetingen te bewaren.");
    stop_recording();
  }
}

void App::toggle_fullscreen() {
  if (!window_) return;
  fullscreen_ = !fullscreen_;
  if (fullscreen_) {
    fullscreen_switch_.enter(window_.get());
  } else {
    fullscreen_switch_.leave(window_.get());
  }
}

void App::start_recording() {
  // A recording started after the request to end would be cut off and abandoned.
  if (recorder_ || !renderer_ || !services_.start_recorder || leaving_->load()) return;
  const PixelSize size = renderer_->render_size();
  // A 0 by 0 render size is recorded as 1 by 1.
  const std::uint32_t width = std::max<std::uint32_t>(size.width, 1);
  const std::uint32_t height = std::max<std::uint32_t>(size.height, 1);
  // A capture that has not opened yet has no shape: the recording goes without its sound.
  const bool with_audio = audio_ && audio_->sample_rate() > 0;
  const std::uint32_t rate = with_audio ? audio_->sample_rate() : kFallbackSampleRate;
  const std::uint16_t channels = with_audio ? audio_->channels() : kFallbackChannels;

  auto recorder = services_.start_recorder(width, height, kRecordingFps, rate, channels);
  if (!recorder) {
    tell(start_failure_texts(recorder.error()));
    return;
  }
  if (with_audio) {
    // A failed tap is only reported; the recording goes on with no sound file.
    if (auto tap = audio_->start_tap((*recorder)->audio_path()); !tap)
      print_error_line("Audio-opname kon niet starten: " + tap.error().to_string());
  }
  print_line("Opname gestart: " + path_utf8((*recorder)->final_path()) + " (" + std::to_string(width) + "x" +
             std::to_string(height) + " @ " + std::to_string(kRecordingFps) + " fps, audio " + std::to_string(rate) +
             " Hz / " + std::to_string(channels) + " ch)");
  // hand_off compares each frame against this size.
  rec_size_ = PixelSize{width, height};
  recorder_ = std::move(*recorder);
  gpu_reports_.recording_started();
}

App::TakenRecording App::take_recording() {
  TakenRecording taken;
  // The tap is only taken out here: its writer may be stuck on a disk, which the finish waits for.
  if (audio_ && recorder_) taken.sound_end = audio_->stop_tap();
  // Clearing the size stops hand_off at once, before the session is handed away.
  rec_size_.reset();
  taken.session = std::move(recorder_);
  return taken;
}

void App::stop_recording() {
  auto taken = take_recording();
  if (!taken.session) return;
  // Shared ownership lets the job hold the session and the tap's end after the App lets go of
  // them. The sound file is ended with its deadline inside the job, not on the loop.
  finisher_.start(
      [session = std::shared_ptr<RecordingSession>(std::move(taken.session)),
       sound_end = std::make_shared<TapEnd>(std::move(taken.sound_end))](const FinishProgress& progress) {
        return finish_session(*session, end_sound_file(*sound_end, kSoundFileDeadline), progress);
      },
      true);
}

void App::end_after_gpu_loss(const std::string& reason) {
  // Nothing can be drawn any more, so no notice can be shown: the error box is the one window left
  // to tell it in. The recording is finished here, as there is no window to keep going; then the
  // loop ends as after Esc, and the renderer and everything else are released on the way out.
  const OutcomeTexts lost = gpu_loss_texts(reason);
  print_error_line(lost.line);
  std::string message = lost.notice;
  // With no window the recording is finished right here, blocking. When the sound file ended
  // without a fault, kGpuLostCause is given as the cause instead.
  if (auto taken = take_recording(); taken.session) {
    const auto sound_fault = end_sound_file(taken.sound_end, kSoundFileDeadline);
    const OutcomeTexts saved = finish_session(*taken.session, sound_fault.value_or(std::string(kGpuLostCause)), {});
    tell(saved);
    message += "\n" + saved.notice;
  }
  services_.report_error(message);
  // Ends the loop directly, without waiting through request_exit.
  exit_requested_ = true;
}

// The display is gone, so pump_events stops touching GLFW and only sleeps until the ending is
// done.
void App::end_after_display_loss() {
  display_lost_ = true;
  print_error_line(std::string(kDisplayLostText));
  request_exit();
}

// Three ways to wait: sleep with no display, block up to kIdleWaitSeconds while idle, or poll
// without blocking while drawing.
void App::pump_events() {
  if (display_lost_) {
    // No window to wait on; the loop only waits for the ending to be done.
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleWaitSeconds));
  } else if (idle()) {
    // Nothing is drawn: a running recording's writer repeats the last frame meanwhile.
    glfwWaitEventsTimeout(kIdleWaitSeconds);
  } else {
    glfwPollEvents();
  }
}

// After a display loss, continue skips the redraw for that pass. Once the loop ends, the keepalive
// is ended before any stored fault is rethrown.
void App::run() {
  resumed();
  while (!exit_requested_) {
    pump_events();
    if (pending_fault_) break;
    if (!display_lost_ && window_watch_.display_lost()) {
      end_after_display_loss();
      continue;
    }
    if (services_.end_requested && services_.end_requested()) request_exit();
    about_to_wait();
    if (redraw_requested_ && !exit_requested_ && !idle() && !display_lost_) guarded([&] { redraw(); });
  }
  keepalive_.end();
  if (pending_fault_) std::rethrow_exception(std::exchange(pending_fault_, nullptr));
}

} // namespace morvelle
