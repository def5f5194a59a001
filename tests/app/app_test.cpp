#include <gmock/gmock.h>
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "app/app.hpp"
#include "app/fake_wake_requester.hpp"
#include "app/key_bindings.hpp"
#include "app/song_drop.hpp"
#include "recorder/recorder_fixture.hpp"
#include "renderer/uniforms.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"
#include "support/window_manager.hpp"
#include "support/x_server.hpp"
#include "ui/gui.hpp"

// From the window library's X11 native interface; its header's X11 macros clash with our names.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace morvelle {
namespace {

using namespace std::chrono_literals;

TEST(KeyCommand, MatchesLogicalKeys) {
  const struct {
    KeyPress key;
    std::optional<KeyCommand> command;
  } rows[] = {
      {{true, true, ""}, KeyCommand::Escape},
      {{true, false, "r"}, KeyCommand::Record},
      {{true, false, "R"}, KeyCommand::Record}, // Shift+R
      {{true, false, "f"}, KeyCommand::Fullscreen},
      {{true, false, "K"}, KeyCommand::NextResolution},
      {{true, false, "v"}, KeyCommand::Portrait},
      {{false, false, "r"}, std::nullopt}, // release
      {{false, true, ""}, std::nullopt},
      {{true, false, "x"}, std::nullopt},
      {{true, false, "rr"}, std::nullopt},
      {{true, false, "\xc5\x99"}, std::nullopt}, // a two-byte character
      {{true, false, ""}, std::nullopt},
      // Layouts without Latin letters: the key where a US layout has the letter.
      {{true, false, "\xd0\xba", GLFW_KEY_R}, KeyCommand::Record},         // Russian к
      {{true, false, "\xcf\x86", GLFW_KEY_F}, KeyCommand::Fullscreen},     // Greek φ
      {{true, false, "\xd7\x9c", GLFW_KEY_K}, KeyCommand::NextResolution}, // Hebrew ל
      {{true, false, "\xd8\xb1", GLFW_KEY_V}, KeyCommand::Portrait},       // Arabic ر
      {{true, false, "\xd0\xb5", GLFW_KEY_T}, std::nullopt},               // Russian е
      {{false, false, "\xd0\xba", GLFW_KEY_R}, std::nullopt},              // release
      // A Latin layout's own letter wins: Dvorak's P sits where a US layout has R.
      {{true, false, "p", GLFW_KEY_R}, std::nullopt},
      {{true, false, "r", GLFW_KEY_O}, KeyCommand::Record},
      {{true, false, "", GLFW_KEY_R}, std::nullopt}, // no text: not a character key
  };
  for (const auto& row : rows)
    EXPECT_EQ(key_command(row.key), row.command) << row.key.text;
}

// The names of the files in `folder`.
std::set<std::string> names_of(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The renderer as seen by the frame loop: remembers sizes and hands out queued frames.
class RecordingRenderer final : public FrameRenderer {
public:
  struct Log {
    std::vector<PixelSize> render_sizes;
    std::vector<PixelSize> resizes;
    std::vector<bool> capture_flags;
    std::vector<TripParams> trips;
    std::vector<Uniforms> uniforms; // the block each frame's values would fill
    std::deque<CapturedFrame> frames;
    std::deque<GpuFaults> faults;                // what each frame's GPU reports, one entry per frame
    std::vector<std::optional<PixelSize>> shown; // frames shown in place of the visual; none: the visual again
    std::optional<Error> fail_render;
    std::optional<int> frames_allowed; // a loop that should have ended fails instead of hanging
    std::vector<std::string>* events = nullptr;
    bool throw_on_resize = false;
  };
  explicit RecordingRenderer(Log& log) : log_(log) {}
  void resize(std::uint32_t w, std::uint32_t h) override {
    log_.resizes.push_back({w, h});
    if (log_.throw_on_resize) throw std::runtime_error("resize exploded");
  }
  void set_render_size(std::uint32_t w, std::uint32_t h) override {
    size_ = {w, h};
    log_.render_sizes.push_back(size_);
    if (log_.events) log_.events->push_back("render size " + std::to_string(w) + "x" + std::to_string(h));
  }
  PixelSize render_size() const override { return size_; }
  Result<std::optional<CapturedFrame>> render(const AudioFeatures& audio, const TripParams& trip, const GuiFrame&,
                                              float, bool capture) override {
    log_.capture_flags.push_back(capture);
    log_.trips.push_back(trip);
    log_.uniforms.push_back(pack_uniforms(size_, Nanos(0), audio, trip));
    if (log_.frames_allowed && (*log_.frames_allowed)-- == 0) throw std::runtime_error("still drawing");
    if (log_.fail_render) return std::unexpected(*log_.fail_render);
    if (log_.frames.empty()) return std::optional<CapturedFrame>{};
    CapturedFrame frame = std::move(log_.frames.front());
    log_.frames.pop_front();
    return std::optional<CapturedFrame>{std::move(frame)};
  }
  void show_frame(const CapturedFrame& frame) override { log_.shown.push_back(PixelSize{frame.width, frame.height}); }
  void show_visual() override { log_.shown.push_back(std::nullopt); }
  GpuFaults take_gpu_faults() override {
    if (log_.faults.empty()) return {};
    GpuFaults next = std::move(log_.faults.front());
    log_.faults.pop_front();
    return next;
  }

private:
  Log& log_;
  PixelSize size_{1920, 1080};
};

struct SessionLog {
  struct Start {
    std::uint32_t width, height, fps, rate;
    std::uint16_t channels;
  };
  std::vector<Start> starts;
  std::vector<PixelSize> pushed;
  int finished = 0;
  bool fail_push = false;
  std::vector<std::string>* events = nullptr;
  std::optional<Error> fail_start;
  Result<RecordingOutcome> outcome = RecordingOutcome{"/rec/morvelle_x.mp4", 4.0, true, std::nullopt};
  // When set, a finish tells it is halfway and then waits for it (on its finishing thread).
  std::shared_future<void> hold;
  // Finishes run on threads of their own, at the same time when there are several.
  std::mutex finishing;
};

class LoggedSession final : public RecordingSession {
public:
  explicit LoggedSession(SessionLog& log) : log_(log) {}
  const std::filesystem::path& final_path() const override { return final_; }
  const std::filesystem::path& audio_path() const override { return audio_; }
  Status push_frame(CapturedFrame&& frame) override {
    if (log_.fail_push) return fail(Error("FFmpeg writer is gestopt").with_cause("channel closed"));
    log_.pushed.push_back({frame.width, frame.height});
    return {};
  }
  Result<RecordingOutcome> finish(FinishProgress progress) override {
    if (log_.hold.valid()) {
      progress(0.5);
      log_.hold.wait();
    }
    std::lock_guard lock(log_.finishing);
    ++log_.finished;
    if (log_.events) log_.events->push_back("finish");
    return log_.outcome;
  }

private:
  SessionLog& log_;
  std::filesystem::path final_ = "/rec/morvelle_x.mp4";
  std::filesystem::path audio_ = "/rec/morvelle_x.audio.f32le";
};

// The GUI pass as the frame loop sees it, handing out the actions a test lines up, one set per
// frame, and keeping the inputs it was given.
class ScriptedGui final : public GuiLayer {
public:
  void attach(GLFWwindow*, float) override {}
  bool wants_keyboard() const override { return false; }
  bool close_menu() override { return std::exchange(menu_open, false); }
  GuiFrame run(const UiInputs& inputs, UiActions& actions, float) override {
    seen.push_back(inputs);
    actions = UiActions{};
    if (!next.empty()) {
      actions = next.front();
      next.pop_front();
    }
    return {};
  }
  std::deque<UiActions> next;
  std::vector<UiInputs> seen;
  bool menu_open = false;
};

// System-audio capture whose state the test sets; no sound.
class ScriptedAudio final : public AudioInput {
public:
  struct Script {
    AudioState state;
    std::optional<AudioState> change;
    std::uint32_t sample_rate = 0;
    std::vector<std::string> taps;
    // What stopping a tap hands over; none when unset.
    std::function<TapEnd()> tap_end;
  };
  explicit ScriptedAudio(Script& script) : script_(script) {}
  AudioFeatures sample_features() override { return {}; }
  std::uint32_t sample_rate() const override { return script_.sample_rate; }
  std::uint16_t channels() const override { return script_.sample_rate > 0 ? 2 : 0; }
  Status start_tap(const std::filesystem::path& path) override {
    script_.taps.push_back(path.string());
    return {};
  }
  TapEnd stop_tap() override { return script_.tap_end ? script_.tap_end() : TapEnd{}; }
  AudioState state() const override { return script_.state; }
  std::optional<AudioState> take_state_change() override { return std::exchange(script_.change, std::nullopt); }

private:
  Script& script_;
};

// A render of a dropped song whose progress, frames and end the test sets.
struct RenderScript {
  std::vector<SongRenderOrder> orders;
  bool cancelled = false;
  bool destroyed = false;
  RenderProgress progress;
  std::optional<CapturedFrame> frame;
  std::optional<Result<RenderEnd>> end;
  std::optional<Error> fail_start;
};

class ScriptedRender final : public SongRenderJob {
public:
  explicit ScriptedRender(RenderScript& script) : script_(script) {}
  ~ScriptedRender() override { script_.destroyed = true; }
  const std::filesystem::path& output() const override { return output_; }
  PixelSize size() const override { return script_.orders.back().size; }
  std::uint64_t seed() const override { return 7; }
  void cancel() override { script_.cancelled = true; }
  RenderProgress progress() const override { return script_.progress; }
  std::optional<CapturedFrame> take_frame() override { return std::exchange(script_.frame, std::nullopt); }
  std::optional<Result<RenderEnd>> take_end() override { return std::exchange(script_.end, std::nullopt); }

private:
  RenderScript& script_;
  std::filesystem::path output_ = "/rec/morvelle_2026-12-14_06-00-00_song.mp4";
};

class AppTest : public ::testing::Test {
protected:
  virtual std::unique_ptr<GuiLayer> make_gui() {
    auto gui = std::make_unique<ScriptedGui>();
    scripted_ = gui.get();
    return gui;
  }

  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    auto system = WindowSystem::open();
    ASSERT_TRUE(system) << system.error().to_string();
    system_ = std::move(*system);
    ASSERT_NO_FATAL_FAILURE(build_app());
  }
  // A fresh App (and window) with the same fakes, for a test that needs one per case.
  void build_app() {
    end_startup_work();
    app_.reset();
    startup_notice_ = {};
    AppServices services;
    services.make_renderer = [this](GLFWwindow*) -> Result<std::unique_ptr<FrameRenderer>> {
      return std::make_unique<RecordingRenderer>(renderer_log_);
    };
    services.start_recorder = [this](std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::uint32_t rate,
                                     std::uint16_t ch) -> Result<std::unique_ptr<RecordingSession>> {
      sessions_.starts.push_back({w, h, fps, rate, ch});
      if (sessions_.fail_start) return std::unexpected(*sessions_.fail_start);
      return std::make_unique<LoggedSession>(sessions_);
    };
    if (real_recorder_) services.start_recorder = real_recorder_;
    services.start_song_render = [this](const SongRenderOrder& order) -> Result<std::unique_ptr<SongRenderJob>> {
      renders_.orders.push_back(order);
      if (renders_.fail_start) return std::unexpected(*renders_.fail_start);
      renders_.destroyed = false;
      return std::make_unique<ScriptedRender>(renders_);
    };
    services.now = [this] { return now_; };
    services.report_error = [this](const std::string& message) { reports_.push_back(message); };
    services.exit_process = [this] {
      exited_ = true;
      events_.push_back("exit");
    };
    services.gui = make_gui();
    wake_ = {};
    services.wake_requester = std::make_unique<test::FakeWakeRequester>(wake_);
    if (with_startup_work_)
      services.startup_work = [this, notice = startup_notice_.get_future().share()](
                                  const FinishProgress&, const std::function<bool()>& leaving) {
        if (startup_waits_for_leaving_) {
          // Waits like a recovery for a set that is still being written.
          startup_told_to_stop_ = test::eventually(leaving, std::chrono::seconds(60));
          return std::string();
        }
        return notice.get();
      };
    services.end_requested = [this] {
      ++end_polls_;
      return end_request_at_ && end_polls_ >= *end_request_at_;
    };
    renderer_log_.events = &events_;
    sessions_.events = &events_;
    app_ =
        std::make_unique<App>(std::move(services), std::move(audio_), now_, SceneSeed{0x2CEAEE21BF46BC00ULL, 0}, now_);
    app_->resumed();
    ASSERT_NE(app_->window(), nullptr);
  }
  void TearDown() override {
    end_startup_work();
    app_.reset();
    system_.reset();
  }
  // The start-up work waits for the test's word; the App waits for it before it goes.
  void end_startup_work() {
    try {
      startup_notice_.set_value("");
    } catch (const std::future_error&) {
      // Told already.
    }
  }
  // Lets the finishes that were started run to their end, and the App tell their outcomes.
  void settle() {
    while (app_->finishing()) {
      app_->about_to_wait();
      std::this_thread::yield();
    }
  }

  void press(const char* text) { app_->on_key(KeyPress{true, false, text}); }
  void press_escape() { app_->on_key(KeyPress{true, true, ""}); }
  // The notice the window shows after one more frame.
  std::string notice_shown() {
    app_->redraw();
    return scripted_->seen.empty() ? "(no GUI pass)" : scripted_->seen.back().notice;
  }
  // Whether `text` comes up in the window within a few notices' time, each shown in turn.
  bool comes_up(const std::string& text) {
    constexpr int kFramesToLookAt = 60;
    for (int frame = 0; frame < kFramesToLookAt; ++frame, now_ += 1s)
      if (notice_shown() == text) return true;
    return false;
  }
  // One frame in which the GUI reports `actions`.
  void frame_with(const UiActions& actions) {
    scripted_->next.push_back(actions);
    app_->redraw();
  }

  test::XServer x_;
  std::unique_ptr<WindowSystem> system_;
  RecordingRenderer::Log renderer_log_;
  SessionLog sessions_;
  RenderScript renders_;
  std::vector<std::string> reports_;
  bool exited_ = false;
  std::vector<std::string> events_;
  Instant now_ = Instant{} + 100s;
  ScriptedGui* scripted_ = nullptr;
  // Starts the recordings of the App built next instead of the logged fake.
  RecorderStarter real_recorder_;
  // Start-up work that waits for `startup_notice_`, for the App built next.
  bool with_startup_work_ = false;
  bool startup_waits_for_leaving_ = false; // instead of for `startup_notice_`
  std::atomic<bool> startup_told_to_stop_ = false;
  std::promise<std::string> startup_notice_;
  std::unique_ptr<AudioInput> audio_; // handed to the next App built
  test::FakeWakeRequester::Log wake_;
  // The loop turn whose poll reports a request to end (a signal, a console event), if any.
  std::optional<int> end_request_at_;
  int end_polls_ = 0;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, WindowStartsWithFullHdRenderSize) {
  ASSERT_EQ(renderer_log_.render_sizes.size(), 1U);
  EXPECT_EQ(renderer_log_.render_sizes[0], (PixelSize{1920, 1080}));
  EXPECT_EQ(glfwGetWindowAttrib(app_->window(), GLFW_VISIBLE), GLFW_TRUE);
}

TEST_F(AppTest, EscapeLeavesFullScreenFirstThenEnds) {
  press("f");
  EXPECT_TRUE(app_->fullscreen());
  EXPECT_NE(glfwGetWindowMonitor(app_->window()), nullptr);
  press_escape();
  EXPECT_FALSE(app_->fullscreen());
  EXPECT_EQ(glfwGetWindowMonitor(app_->window()), nullptr);
  EXPECT_FALSE(app_->exit_requested());
  press_escape();
  EXPECT_TRUE(app_->exit_requested());
}

TEST_F(AppTest, ReleasesDoNothing) {
  app_->on_key(KeyPress{false, false, "f"});
  app_->on_key(KeyPress{false, true, ""});
  EXPECT_FALSE(app_->fullscreen());
  EXPECT_FALSE(app_->exit_requested());
}

TEST_F(AppTest, RecordKeyStartsAndStops) {
  testing::internal::CaptureStdout();
  press("r");
  EXPECT_TRUE(app_->recording());
  press("R");
  EXPECT_FALSE(app_->recording());
  settle();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(sessions_.starts.size(), 1U);
  const auto& start = sessions_.starts[0];
  EXPECT_EQ(std::tie(start.width, start.height, start.fps, start.rate, start.channels),
            std::make_tuple(1920U, 1080U, 60U, 48000U, std::uint16_t{2}));
  EXPECT_EQ(sessions_.finished, 1);
  EXPECT_EQ(out, "Opname gestart: /rec/morvelle_x.mp4 (1920x1080 @ 60 fps, audio 48000 Hz / 2 ch)\n"
                 "Opname opgeslagen: /rec/morvelle_x.mp4\n");
}

TEST_F(AppTest, KCyclesResolutionsAndStopsARecording) {
  press("r");
  testing::internal::CaptureStdout();
  press("k");
  settle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Resolutie gewijzigd - opname gestopt om afmetingen te bewaren.\nOpname opgeslagen: /rec/morvelle_x.mp4\n");
  EXPECT_FALSE(app_->recording());
  press("k");
  press("k");
  EXPECT_EQ(app_->resolution(), RenderResolution::FullHd);
  const std::vector<PixelSize> expected{{1920, 1080}, {3840, 2160}, {1080, 1920}, {1920, 1080}};
  EXPECT_EQ(renderer_log_.render_sizes, expected);
}

TEST_F(AppTest, VWhenAlreadyPortraitStillStopsTheRecording) {
  press("v");
  press("r");
  ASSERT_TRUE(app_->recording());
  EXPECT_EQ(sessions_.starts.back().width, 1080U);
  testing::internal::CaptureStdout();
  press("v");
  settle();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Resolutie gewijzigd - opname gestopt om afmetingen te bewaren.\n"), std::string::npos);
  EXPECT_FALSE(app_->recording());
  EXPECT_EQ(app_->resolution(), RenderResolution::TikTok);
  EXPECT_EQ(renderer_log_.render_sizes.back(), (PixelSize{1080, 1920}));
}

TEST_F(AppTest, EscapeFinishesARunningRecording) {
  press("r");
  press_escape();
  settle();
  EXPECT_EQ(sessions_.finished, 1);
  EXPECT_TRUE(app_->exit_requested());
}

// Keys and controls once the program is leaving (the finish of the running recording holds the
// window up meanwhile) start nothing: a recording begun then would be cut off and abandoned. Esc
// closes an open menu before it ends anything, and a layout without Latin letters records with R.
TEST_F(AppTest, KeysAndControlsInEverySequence) {
  // r: R key; к: the R key on a Russian layout; E: Esc; B: the record button; S: Sluiten;
  // M: the menu opens; K: K key; 4: the menu picks Matrix № One.
  const struct {
    const char* name;
    std::vector<std::string> steps;
    std::size_t recorders;
    bool recording; // at the end, before the finishes are let go
    bool exit;      // the loop ends once every finish is done
    bool process_ended;
  } rows[] = {
      {"Esc then R", {"r", "E", "r"}, 1, false, true, false},
      {"Esc then the record button", {"r", "E", "B"}, 1, false, true, false},
      {"Sluiten then R", {"r", "S", "r"}, 1, false, true, true},
      {"Sluiten then Esc and R", {"r", "S", "E", "r", "B"}, 1, false, true, true},
      {"Esc then K and the menu", {"r", "E", "K", "4"}, 1, false, true, false},
      {"Esc with the menu open", {"M", "E"}, 0, false, false, false},
      {"Esc with the menu open, then Esc", {"M", "E", "E"}, 0, false, true, false},
      {"the menu open while recording: Esc keeps recording", {"r", "M", "E"}, 1, true, false, false},
      {"R on a Russian layout", {"\xd0\xba"}, 1, true, false, false},
      {"R on a Russian layout twice", {"\xd0\xba", "\xd0\xba"}, 1, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(build_app());
    exited_ = false;
    sessions_.starts.clear();
    sessions_.finished = 0;
    std::promise<void> release;
    sessions_.hold = release.get_future().share();
    testing::internal::CaptureStdout();
    for (const std::string& step : row.steps) {
      if (step == "r") press("r");
      if (step == "\xd0\xba") app_->on_key(KeyPress{true, false, step, GLFW_KEY_R});
      if (step == "E") press_escape();
      if (step == "K") press("k");
      if (step == "M") scripted_->menu_open = true;
      if (step == "B") frame_with(UiActions{.toggle_record = true});
      if (step == "S") frame_with(UiActions{.close = true});
      if (step == "4") frame_with(UiActions{.select_visual = 4});
      app_->about_to_wait();
    }
    EXPECT_EQ(sessions_.starts.size(), row.recorders);
    EXPECT_EQ(app_->recording(), row.recording);
    EXPECT_FALSE(scripted_->menu_open) << "Esc left the menu open";
    release.set_value();
    if (app_->recording()) press("r");
    settle();
    app_->about_to_wait();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(sessions_.finished, static_cast<int>(row.recorders)) << "a recording was abandoned";
    EXPECT_EQ(app_->exit_requested(), row.exit);
    EXPECT_EQ(exited_, row.process_ended);
    EXPECT_EQ(app_->resolution(), RenderResolution::FullHd);
    EXPECT_EQ(app_->visual(), 1u);
  }
}

// The first frame drawn after R is read back: nothing is made or waited for first, so a slow
// renderer loses no second of the recording. Frames of another size never reach the recorder.
TEST_F(AppTest, FramesReachTheRecorderFromTheFirstFrameAndAtTheRecordingSize) {
  app_->redraw();
  press("r");
  app_->redraw();
  renderer_log_.frames.push_back(CapturedFrame{{}, 1080, 1920, kRecordingFormat, now_}); // another size: dropped
  renderer_log_.frames.push_back(CapturedFrame{{}, 1920, 1080, kRecordingFormat, now_});
  app_->redraw();
  app_->redraw();
  const std::vector<bool> expected_capture{false, true, true, true};
  EXPECT_EQ(renderer_log_.capture_flags, expected_capture);
  const std::vector<PixelSize> expected_pushed{{1920, 1080}};
  EXPECT_EQ(sessions_.pushed, expected_pushed);
}

TEST_F(AppTest, AFailedHandOffStopsTheRecording) {
  press("r");
  now_ += 1s;
  sessions_.fail_push = true;
  renderer_log_.frames.push_back(CapturedFrame{{}, 1920, 1080, kRecordingFormat, now_});
  testing::internal::CaptureStderr();
  app_->redraw();
  settle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Frame schrijven mislukte, opname gestopt: FFmpeg writer is gestopt: channel closed\n");
  EXPECT_FALSE(app_->recording());
  EXPECT_EQ(sessions_.finished, 1);
}

TEST_F(AppTest, EveryOutcomeIsToldOnTheConsoleAndShownInTheWindowForSixSeconds) {
  RecordingOutcome too_short;
  too_short.final_path = "/rec/morvelle_x.mp4";
  too_short.too_short = true;
  RecordingOutcome join_failed{"/rec/morvelle_x.mp4", 4.0, false, std::nullopt};
  join_failed.join_failure = "exit status: 1";
  const struct {
    const char* name;
    Result<RecordingOutcome> outcome;
    const char* out;
    const char* err;
    const char* notice;
  } cases[] = {
      {"saved", RecordingOutcome{"/rec/morvelle_x.mp4", 4.0, true, std::nullopt},
       "Opname opgeslagen: /rec/morvelle_x.mp4\n", "", "Opname opgeslagen: morvelle_x.mp4"},
      {"disk full", RecordingOutcome{"/rec/morvelle_x.mp4", 11.24, false, "schijf vol"}, "",
       "Opname afgebroken (schijf vol). Bewaard: /rec/morvelle_x.mp4 (11.2 s video zonder geluid).\n",
       "Opname afgebroken (schijf vol): morvelle_x.mp4, 11.2 s video zonder geluid"},
      {"encoder killed", RecordingOutcome{"/rec/morvelle_x.mp4", 6.0, true, "video-encoder afgebroken door signaal 9"},
       "",
       "Opname afgebroken (video-encoder afgebroken door signaal 9). Bewaard: /rec/morvelle_x.mp4 (6.0 s video met "
       "geluid).\n",
       "Opname afgebroken (video-encoder afgebroken door signaal 9): morvelle_x.mp4, 6.0 s video met geluid"},
      {"nothing kept", std::unexpected(Error("video-bestand is leeg na opname: /rec/v.mp4")), "",
       "Opname afsluiten mislukt: video-bestand is leeg na opname: /rec/v.mp4\n",
       "Opname afsluiten mislukt: video-bestand is leeg na opname: /rec/v.mp4"},
      {"stopped within the warm-up", too_short, "Opname te kort, niets bewaard\n", "", "Opname te kort, niets bewaard"},
      {"join failed", join_failed, "",
       "Opname opgeslagen zonder geluid (samenvoegen mislukt: exit status: 1): /rec/morvelle_x.mp4. Het geluid "
       "staat er los naast.\n",
       "Opname opgeslagen zonder geluid (samenvoegen mislukt: exit status: 1): morvelle_x.mp4, geluid los ernaast"},
      {"join hung",
       std::unexpected(Error("samenvoegen reageert niet meer")
                           .with_cause("video en geluid blijven staan, de volgende start maakt de opname af")),
       "",
       "Opname afsluiten mislukt: samenvoegen reageert niet meer: video en geluid blijven staan, de volgende start "
       "maakt de opname af\n",
       "Opname afsluiten mislukt: samenvoegen reageert niet meer: video en geluid blijven staan, de volgende start "
       "maakt de opname af"},
      {"encoder hung", RecordingOutcome{"/rec/morvelle_x.mp4", 2.0, true, "video-encoder reageert niet meer"}, "",
       "Opname afgebroken (video-encoder reageert niet meer). Bewaard: /rec/morvelle_x.mp4 (2.0 s video met "
       "geluid).\n",
       "Opname afgebroken (video-encoder reageert niet meer): morvelle_x.mp4, 2.0 s video met geluid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sessions_.outcome = c.outcome;
    press("r");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    press("r");
    settle();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(notice_shown(), c.notice);
    now_ += 3s;
    EXPECT_EQ(notice_shown(), c.notice);
    now_ += 2999ms;
    EXPECT_EQ(notice_shown(), c.notice);
    now_ += 1ms;
    EXPECT_EQ(notice_shown(), "");
  }
}

TEST_F(AppTest, ARefusedStartIsShownInTheWindowToo) {
  sessions_.fail_start = Error("te weinig vrije schijfruimte in /rec: 1.0 MB vrij, minstens 72.6 MB nodig");
  testing::internal::CaptureStderr();
  press("r");
  const std::string text =
      "Kan opname niet starten: te weinig vrije schijfruimte in /rec: 1.0 MB vrij, minstens 72.6 MB nodig";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text + "\n");
  EXPECT_FALSE(app_->recording());
  EXPECT_EQ(notice_shown(), text);
  // A newer outcome follows once it has been seen.
  sessions_.fail_start.reset();
  press("r");
  testing::internal::CaptureStdout();
  press("r");
  settle();
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(notice_shown(), text);
  EXPECT_TRUE(comes_up("Opname opgeslagen: morvelle_x.mp4"));
}

TEST_F(AppTest, StartUpNoticeArrivesFromItsThreadWithoutHoldingUpFrames) {
  with_startup_work_ = true;
  ASSERT_NO_FATAL_FAILURE(build_app());
  // Not done yet: frames go on without it.
  EXPECT_EQ(notice_shown(), "");
  EXPECT_EQ(notice_shown(), "");
  std::thread recovery([this] { startup_notice_.set_value("Opname hersteld: morvelle_y.mp4 (8.0 s)"); });
  recovery.join();
  settle(); // its thread hands it over
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(notice_shown(), "Opname hersteld: morvelle_y.mp4 (8.0 s)");
    now_ += 2s;
  }
  EXPECT_EQ(notice_shown(), "");
}

// Esc while the start-up work still waits (a set another program keeps writing): the work is
// told to stop, and the program ends as soon as it has.
TEST_F(AppTest, EscapeTellsWaitingStartUpWorkToStop) {
  with_startup_work_ = true;
  startup_waits_for_leaving_ = true;
  ASSERT_NO_FATAL_FAILURE(build_app());
  EXPECT_EQ(notice_shown(), "");
  press_escape();
  settle();
  EXPECT_TRUE(app_->exit_requested());
  EXPECT_TRUE(startup_told_to_stop_);
}

TEST_F(AppTest, ANoticeIsShownForSixSecondsFromTheFirstFrameThatDrawsIt) {
  press("r");
  testing::internal::CaptureStdout();
  press("r");
  settle();
  (void)testing::internal::GetCapturedStdout();
  // No frame for a while (a slow first frame, a long finish): its time has not begun.
  now_ += 10s;
  EXPECT_EQ(notice_shown(), "Opname opgeslagen: morvelle_x.mp4");
  now_ += 1s;
  EXPECT_EQ(notice_shown(), "Opname opgeslagen: morvelle_x.mp4");
  now_ += 4s;
  EXPECT_EQ(notice_shown(), "Opname opgeslagen: morvelle_x.mp4");
  now_ += 1s;
  EXPECT_EQ(notice_shown(), "");
  now_ -= 1s; // gone for good, whatever the clock says later
  EXPECT_EQ(notice_shown(), "");
}

// The sound file is ended on the finishing thread, so a disk that takes nothing never holds up
// the window; the deadline it is given, once run out, is the recording's cause.
TEST_F(AppTest, TheSoundFileIsEndedBesideTheWindowAndAStuckDiskIsTheCause) {
  ScriptedAudio::Script audio;
  audio.sample_rate = 48000;
  std::promise<void> disk;
  const std::shared_future<void> disk_answers = disk.get_future().share();
  std::optional<Nanos> deadline_given;
  audio.tap_end = [&] {
    return TapEnd([&, disk_answers](Nanos deadline) -> Status {
      deadline_given = deadline;
      disk_answers.wait();
      return fail("geluidsbestand schrijven reageert niet meer");
    });
  };
  audio_ = std::make_unique<ScriptedAudio>(audio);
  ASSERT_NO_FATAL_FAILURE(build_app());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  press("r");
  press("r");
  EXPECT_FALSE(app_->recording());
  const std::size_t frames_before = renderer_log_.trips.size();
  EXPECT_EQ(notice_shown(), "Opname afronden\u2026 0 %");
  EXPECT_EQ(notice_shown(), "Opname afronden\u2026 0 %");
  EXPECT_GT(renderer_log_.trips.size(), frames_before + 1) << "the window draws while the disk hangs";
  disk.set_value();
  settle();
  (void)testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(deadline_given, Nanos(kSoundFileDeadline));
  EXPECT_THAT(err, testing::HasSubstr("Opname afgebroken (geluidsbestand schrijven reageert niet meer). Bewaard: "));
  EXPECT_THAT(notice_shown(), testing::StartsWith("Opname afgebroken (geluidsbestand schrijven reageert niet meer): "));
}

// Outcomes that come together are each shown for their time, in turn, and an outcome is drawn
// over a finish's progress.
TEST_F(AppTest, OutcomesThatComeTogetherAreShownInTurnOverTheProgress) {
  ScriptedAudio::Script audio;
  audio_ = std::make_unique<ScriptedAudio>(audio);
  ASSERT_NO_FATAL_FAILURE(build_app());
  std::promise<void> release;
  sessions_.hold = release.get_future().share();
  testing::internal::CaptureStdout();
  for (int i = 0; i < 4; ++i)
    press("r"); // two recordings, both held in their finish
  ASSERT_TRUE(app_->finishing());
  const auto frames_of = [&](const std::string& text) {
    int frames = 0;
    // Each shown for its six seconds and its few frames, then the next.
    for (std::string shown; (shown = notice_shown()) == text; now_ += 2s)
      ++frames;
    return frames;
  };
  const auto until_halfway = [&] {
    for (std::string shown; (shown = notice_shown()) != "Opname afronden\u2026 50 %";)
      ASSERT_EQ(shown, "Opname afronden\u2026 0 %");
  };
  ASSERT_NO_FATAL_FAILURE(until_halfway());
  audio.change = AudioState{false, "weg"};
  EXPECT_EQ(notice_shown(), "Audio uitgeschakeld - weg") << "over the progress";
  now_ += 7s;
  for (int frame = 0; frame < kNoticeMinFrames; ++frame)
    (void)notice_shown();
  EXPECT_EQ(notice_shown(), "Opname afronden\u2026 50 %") << "back once it has been told";
  release.set_value();
  settle();
  (void)testing::internal::GetCapturedStdout();
  EXPECT_GE(frames_of("Opname opgeslagen: morvelle_x.mp4"), 2 * kNoticeMinFrames) << "both, one after the other";
  EXPECT_EQ(notice_shown(), "");
}

TEST_F(AppTest, ANoticeOutlivesItsSixSecondsUntilAFewFramesHaveShownIt) {
  with_startup_work_ = true;
  ASSERT_NO_FATAL_FAILURE(build_app());
  startup_notice_.set_value("Opname hersteld: morvelle_y.mp4 (8.0 s)");
  settle();
  // A renderer so slow that every frame takes longer than the notice's time.
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(notice_shown(), "Opname hersteld: morvelle_y.mp4 (8.0 s)") << frame;
    now_ += 7s;
  }
  EXPECT_EQ(notice_shown(), "");
}

TEST_F(AppTest, AnEmptyStartUpNoticeShowsNothing) {
  with_startup_work_ = true;
  ASSERT_NO_FATAL_FAILURE(build_app());
  startup_notice_.set_value("");
  settle();
  EXPECT_EQ(notice_shown(), "");
}

// A capture that could not start says why in the window and on the status line; when it starts
// later, the console and the window say so. Until it has a format, recordings go without sound.
TEST_F(AppTest, AudioThatStartsLateIsToldInTheWindow) {
  ScriptedAudio::Script audio;
  audio.state = {false, "geen default audio-output (loopback) gevonden"};
  audio_ = std::make_unique<ScriptedAudio>(audio);
  ASSERT_NO_FATAL_FAILURE(build_app());
  EXPECT_EQ(notice_shown(), "Audio uitgeschakeld - geen default audio-output (loopback) gevonden");
  EXPECT_EQ(scripted_->seen.back().audio_off_reason,
            "Audio uitgeschakeld - geen default audio-output (loopback) gevonden");
  press("r");
  ASSERT_EQ(sessions_.starts.size(), 1u);
  EXPECT_EQ(sessions_.starts.back().rate, kFallbackSampleRate);
  EXPECT_TRUE(audio.taps.empty()) << "no tap without a format";
  press("r");
  settle();

  audio.state = {true, ""};
  audio.change = audio.state;
  audio.sample_rate = 44100;
  now_ += 10s;
  testing::internal::CaptureStdout();
  (void)notice_shown();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Audio: PulseAudio loopback actief (systeem-audio).\n");
  EXPECT_EQ(scripted_->seen.back().audio_off_reason, "");
  EXPECT_TRUE(comes_up("Audio: PulseAudio loopback actief (systeem-audio)."));
  press("r");
  ASSERT_EQ(sessions_.starts.size(), 2u);
  EXPECT_EQ(sessions_.starts.back().rate, 44100u);
  EXPECT_EQ(audio.taps.size(), 1u);
  press("r");
  settle();

  // Lost again: the window says why (the capture itself has told the console).
  audio.state = {false, "Connection terminated"};
  audio.change = audio.state;
  now_ += 10s;
  EXPECT_TRUE(comes_up("Audio uitgeschakeld - Connection terminated"));
}

TEST_F(AppTest, FrameRateCountsWholeSeconds) {
  for (int i = 0; i < 5; ++i) {
    app_->redraw();
    now_ += 100ms;
  }
  EXPECT_EQ(app_->fps(), 0U);
  for (int i = 0; i < 6; ++i) {
    app_->redraw();
    now_ += 100ms;
  }
  EXPECT_EQ(app_->fps(), 11U);
}

// A recording is finished beside the frame loop: the window goes on drawing, showing how far the
// finish has come, a new recording can start meanwhile, and Esc ends the program only once every
// finish is done, with the window up until then.
TEST_F(AppTest, TheWindowKeepsDrawingWhileARecordingIsFinishedAndEscWaitsForIt) {
  std::promise<void> release;
  sessions_.hold = release.get_future().share();
  testing::internal::CaptureStdout();
  press("r");
  press("r");
  EXPECT_FALSE(app_->recording());
  EXPECT_TRUE(app_->finishing());
  // The finish tells it is halfway and then waits; the frames go on meanwhile.
  const std::size_t frames_before = renderer_log_.trips.size();
  const auto frames_until_halfway = [&] {
    std::string notice;
    while ((notice = notice_shown()) != "Opname afronden\u2026 50 %")
      ASSERT_EQ(notice, "Opname afronden\u2026 0 %");
  };
  ASSERT_NO_FATAL_FAILURE(frames_until_halfway());
  EXPECT_EQ(notice_shown(), "Opname afronden\u2026 50 %");
  press("r");
  EXPECT_TRUE(app_->recording()) << "a new recording starts while the last one is finished";
  press_escape();
  EXPECT_FALSE(app_->exit_requested());
  ASSERT_NO_FATAL_FAILURE(frames_until_halfway());
  EXPECT_GT(renderer_log_.trips.size(), frames_before + 2);
  EXPECT_EQ(glfwGetWindowAttrib(app_->window(), GLFW_VISIBLE), GLFW_TRUE);
  EXPECT_EQ(sessions_.finished, 0);

  release.set_value();
  settle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Opname gestart: /rec/morvelle_x.mp4 (1920x1080 @ 60 fps, audio 48000 Hz / 2 ch)\n"
            "Opname gestart: /rec/morvelle_x.mp4 (1920x1080 @ 60 fps, audio 48000 Hz / 2 ch)\n"
            "Opname opgeslagen: /rec/morvelle_x.mp4\n"
            "Opname opgeslagen: /rec/morvelle_x.mp4\n");
  EXPECT_EQ(sessions_.finished, 2);
  EXPECT_TRUE(app_->exit_requested());
}

// The real recorder behind the App, with an encoder that stops reading after its first frames:
// stopping hands the recording to the finisher, the window goes on drawing with the notice while
// the encoder's deadline runs, and then the outcome names the encoder and what was kept.
TEST_F(AppTest, AnEncoderThatStopsReadingIsEndedWhileTheWindowGoesOnDrawing) {
  test::TempDir dir;
  real_recorder_ = [&](std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::uint32_t rate,
                       std::uint16_t ch) -> Result<std::unique_ptr<RecordingSession>> {
    RecorderOptions options;
    options.encoder_path = test::test_program("fake_encoder_hangs");
    options.recordings_dir = dir.path();
    options.timestamp = test::kFixedTimestamp;
    options.deadlines = FinishDeadlines{3s, 3s};
    auto started = Recorder::start(options, w, h, fps, rate, ch);
    if (!started) return std::unexpected(started.error());
    return std::unique_ptr<RecordingSession>(std::move(*started));
  };
  ASSERT_NO_FATAL_FAILURE(build_app());
  const RecordingFiles files = recording_files(dir.path(), test::kFixedTimestamp);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  press("r");
  for (std::uint8_t level : {10, 20, 30}) {
    renderer_log_.frames.push_back(test::grey_frame(1920, 1080, level, now_));
    app_->redraw();
  }
  ASSERT_TRUE(
      test::eventually([&] { return test::read_file(files.video_path).find("bytes=") != std::string::npos; }, 60s))
      << "the encoder never wrote its first frames";

  press("r");
  int frames_while_finishing = 0;
  while (app_->finishing()) {
    const std::string notice = notice_shown();
    if (notice.rfind("Opname afronden\u2026 ", 0) == 0) ++frames_while_finishing;
  }
  (void)testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(frames_while_finishing, 0);
  EXPECT_THAT(notice_shown(), testing::StartsWith("Opname afgebroken (video-encoder reageert niet meer): " +
                                                  files.final_path.filename().string() + ", "));
  EXPECT_THAT(err, testing::HasSubstr("Opname afgebroken (video-encoder reageert niet meer). Bewaard: " +
                                      files.final_path.string()));
  EXPECT_TRUE(test::on_disk(files.final_path));
}

// The real recorder behind the App: what the window says is what happened to the files.
TEST_F(AppTest, TheWindowSaysWhatTheRealRecorderLeft) {
  const struct {
    const char* name;
    const char* program;
    int frames;
    std::string notice; // its start
    bool final_kept;
  } cases[] = {
      // R pressed twice within the warm-up: nothing reached the encoder.
      {"stopped at once", "fake_encoder_ok", 0, "Opname te kort, niets bewaard", false},
      {"join failed", "fake_mux_fails", 3,
       "Opname opgeslagen zonder geluid (samenvoegen mislukt: exit status: 3): ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    real_recorder_ = [&](std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::uint32_t rate,
                         std::uint16_t ch) -> Result<std::unique_ptr<RecordingSession>> {
      RecorderOptions options;
      options.encoder_path = test::test_program(c.program);
      options.recordings_dir = dir.path();
      options.timestamp = test::kFixedTimestamp;
      auto started = Recorder::start(options, w, h, fps, rate, ch);
      if (!started) return std::unexpected(started.error());
      return std::unique_ptr<RecordingSession>(std::move(*started));
    };
    ASSERT_NO_FATAL_FAILURE(build_app());
    const RecordingFiles files = recording_files(dir.path(), test::kFixedTimestamp);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    press("r");
    test::write_bytes(files.audio_path, 4096); // the sound the tap would have written
    for (int i = 0; i < c.frames; ++i) {
      renderer_log_.frames.push_back(test::grey_frame(1920, 1080, static_cast<std::uint8_t>(i), now_));
      app_->redraw();
    }
    press("r");
    settle();
    (void)testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(notice_shown(), testing::StartsWith(c.notice)) << err;
    if (c.final_kept) {
      EXPECT_EQ(names_of(dir.path()),
                (std::set<std::string>{files.final_path.filename().string(), files.audio_path.filename().string(),
                                       files.log_path.filename().string(), files.join_note_path.filename().string(),
                                       // the fake encoder's own note
                                       files.video_path.filename().string() + ".bytes"}));
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "files left behind";
    }
  }
}

// "Sluiten" ends the process at once, but not before a finish that runs is done.
TEST_F(AppTest, TheCloseButtonLetsARunningFinishEndFirst) {
  std::promise<void> release;
  sessions_.hold = release.get_future().share();
  press("r");
  UiActions close;
  close.close = true;
  testing::internal::CaptureStdout();
  frame_with(close);
  app_->about_to_wait();
  EXPECT_FALSE(exited_);
  EXPECT_EQ(glfwGetWindowAttrib(app_->window(), GLFW_VISIBLE), GLFW_TRUE);
  app_->redraw();
  EXPECT_EQ(scripted_->seen.back().notice.rfind("Opname afronden\u2026 ", 0), 0u) << scripted_->seen.back().notice;
  release.set_value();
  settle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opname opgeslagen: /rec/morvelle_x.mp4\n");
  EXPECT_TRUE(exited_);
  EXPECT_EQ(glfwGetWindowAttrib(app_->window(), GLFW_VISIBLE), GLFW_FALSE);
}

// The frame loop applies one frame's requests in a fixed order: record, resolution, visual,
// full screen, sliders, close. So a recording started in the same frame as a resolution change
// is ended by it at its first size, and the close comes last of all.
TEST_F(AppTest, ActionsOfOneFrameApplyInTheirOrder) {
  events_.clear();
  UiActions all;
  all.toggle_record = true;
  all.cycle_resolution = true;
  all.select_visual = 4;
  all.toggle_fullscreen = true;
  all.set_speed = 2.0f;
  all.close = true;
  testing::internal::CaptureStdout();
  frame_with(all);
  settle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Opname gestart: /rec/morvelle_x.mp4 (1920x1080 @ 60 fps, audio 48000 Hz / 2 ch)\n"
            "Resolutie gewijzigd - opname gestopt om afmetingen te bewaren.\n"
            "Opname opgeslagen: /rec/morvelle_x.mp4\n");
  EXPECT_EQ(events_, (std::vector<std::string>{"render size 3840x2160", "finish", "exit"}));
  EXPECT_FALSE(app_->recording());
  EXPECT_EQ(app_->resolution(), RenderResolution::Uhd4k);
  EXPECT_EQ(app_->visual(), 4u);
  EXPECT_TRUE(app_->fullscreen());
}

// "Sluiten" while recording: the recording is finished before the process is ended.
TEST_F(AppTest, CloseDuringARecordingSavesItFirst) {
  press("r");
  events_.clear();
  UiActions close;
  close.close = true;
  testing::internal::CaptureStdout();
  frame_with(close);
  settle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opname opgeslagen: /rec/morvelle_x.mp4\n");
  EXPECT_EQ(events_, (std::vector<std::string>{"finish", "exit"}));
  EXPECT_FALSE(app_->recording());
  EXPECT_EQ(glfwGetWindowAttrib(app_->window(), GLFW_VISIBLE), GLFW_FALSE) << "hidden before the end";
}

// Picking a visual from the menu restarts its trip in another region, also when it is the one
// already shown ("Herstart dive").
TEST_F(AppTest, PickingAVisualRestartsTheTripWithAnotherScene) {
  for (const std::uint32_t visual : {1u, 1u, 3u}) {
    now_ += 7s;
    app_->redraw();
    const std::uint32_t scene_before = app_->trip().trip_scene();
    ASSERT_GT(renderer_log_.trips.back().trip_time, 0.0f);
    UiActions pick;
    pick.select_visual = visual;
    frame_with(pick);
    EXPECT_EQ(app_->visual(), visual);
    EXPECT_NE(app_->trip().trip_scene(), scene_before) << "visual " << visual;
    EXPECT_EQ(app_->trip().trip_start(), now_) << "visual " << visual;
    app_->redraw();
    EXPECT_EQ(renderer_log_.trips.back().trip_time, 0.0f);
    EXPECT_EQ(renderer_log_.trips.back().trip_scene, static_cast<float>(app_->trip().trip_scene()));
    EXPECT_EQ(renderer_log_.uniforms.back().fractal_num, static_cast<float>(visual));
  }
}

// Slider values are stored, shown by the sliders next frame and reach the shaders' uniform block.
TEST_F(AppTest, SliderValuesReachTheUniforms) {
  UiActions slide;
  slide.set_speed = 2.5f;
  slide.set_glow = 0.2f;
  slide.set_intensity = 3.0f;
  frame_with(slide);
  EXPECT_EQ(renderer_log_.uniforms.back().mx_speed, 1.0f) << "applied after the frame's render";
  app_->redraw();
  const Uniforms& u = renderer_log_.uniforms.back();
  EXPECT_EQ(std::tie(u.mx_speed, u.mx_glow, u.mx_intensity), std::make_tuple(2.5f, 0.2f, 3.0f));
  const UiInputs& shown = scripted_->seen.back();
  EXPECT_EQ(std::tie(shown.mx_speed, shown.mx_glow, shown.mx_intensity), std::make_tuple(2.5f, 0.2f, 3.0f));
  // A slider that did not move leaves its value.
  UiActions glow_only;
  glow_only.set_glow = 1.5f;
  frame_with(glow_only);
  app_->redraw();
  EXPECT_EQ(std::tie(renderer_log_.uniforms.back().mx_speed, renderer_log_.uniforms.back().mx_glow),
            std::make_tuple(2.5f, 1.5f));
}

// A GPU error repeated every frame is told once, not every frame. During a recording its frames may
// be black or stale, so the first error of each recording is told on the console and in the window;
// the recording goes on.
TEST_F(AppTest, GpuErrorsAreToldOncePerRecordingAndTheRecordingGoesOn) {
  const auto error = [](const char* text) { return GpuFaults{1, text, std::nullopt}; };
  const auto frame_telling = [&](GpuFaults faults) {
    renderer_log_.faults.push_back(std::move(faults));
    testing::internal::CaptureStderr();
    app_->redraw();
    return testing::internal::GetCapturedStderr();
  };
  const auto notice = [&] { return scripted_->seen.back().notice; };
  const std::string too_large = "Validation Error: In wgpuDeviceCreateTexture: Dimension X value 9000 exceeds the "
                                "limit of 8192";

  EXPECT_EQ(frame_telling(error(too_large.c_str())), "GPU-fout: " + too_large + "\n");
  EXPECT_EQ(frame_telling(error(too_large.c_str())), "") << "the same error again";
  EXPECT_EQ(frame_telling(error("Out of memory")), "GPU-fout: Out of memory\n") << "another error";
  EXPECT_EQ(frame_telling({}), "");
  EXPECT_EQ(notice_shown(), "") << "outside a recording the window shows nothing";

  press("r");
  ASSERT_TRUE(app_->recording());
  EXPECT_EQ(frame_telling(GpuFaults{3, "Out of memory", std::nullopt}), "GPU-fout tijdens opname: Out of memory\n")
      << "told again: this one is in the recording";
  app_->redraw();
  EXPECT_EQ(notice(), "GPU-fout tijdens opname: Out of memory");
  for (const char* again : {"Out of memory", "Device error: texture destroyed"})
    EXPECT_EQ(frame_telling(error(again)), "") << again;
  EXPECT_TRUE(app_->recording());
  EXPECT_EQ(sessions_.finished, 0);

  testing::internal::CaptureStdout();
  press("r");
  press("r");
  settle();
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(frame_telling(error("Out of memory")), "GPU-fout tijdens opname: Out of memory\n")
      << "the next recording tells its own";
  app_->redraw();
  EXPECT_EQ(notice(), "GPU-fout tijdens opname: Out of memory");
}

// A lost device ends a running recording through its normal finish, saved up to here with the loss
// as its cause (unless the recorder knows a more exact one), tells it on the console and in the
// error box (nothing can be drawn any more), and ends the loop. The render call's own failure in
// that frame is a consequence and is not shown as well.
TEST_F(AppTest, ALostDeviceSavesTheRecordingTellsItAndEndsTheLoop) {
  const std::string lost_line = "GPU-apparaat verloren, Morvelle stopt: Device lost: Vulkan reset\n";
  const struct {
    const char* name;
    bool recording;
    std::optional<std::string> recorder_cause;
    std::string err;
    std::string box;
  } cases[] = {
      {"recording", true, std::nullopt,
       lost_line + "Opname afgebroken (GPU-apparaat verloren). Bewaard: /rec/morvelle_x.mp4 (4.0 s video met "
                   "geluid).\n",
       "GPU-apparaat verloren, Morvelle stopt: Device lost: Vulkan reset\nOpname afgebroken (GPU-apparaat "
       "verloren): morvelle_x.mp4, 4.0 s video met geluid"},
      {"recording whose encoder died too", true, "video-encoder stopte met code 1",
       lost_line + "Opname afgebroken (video-encoder stopte met code 1). Bewaard: /rec/morvelle_x.mp4 (4.0 s video "
                   "met geluid).\n",
       "GPU-apparaat verloren, Morvelle stopt: Device lost: Vulkan reset\nOpname afgebroken (video-encoder stopte "
       "met code 1): morvelle_x.mp4, 4.0 s video met geluid"},
      {"no recording", false, std::nullopt, lost_line,
       "GPU-apparaat verloren, Morvelle stopt: Device lost: Vulkan reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(build_app());
    reports_.clear();
    sessions_.finished = 0;
    sessions_.outcome = RecordingOutcome{"/rec/morvelle_x.mp4", 4.0, true, c.recorder_cause};
    renderer_log_.fail_render.reset();
    if (c.recording) press("r");
    app_->redraw();
    renderer_log_.fail_render = Error("surface frame ophalen mislukt").with_cause("Error");
    renderer_log_.faults.push_back(GpuFaults{2, "Device error: lost", std::string("Device lost: Vulkan reset")});
    const std::size_t frames_before = renderer_log_.trips.size();
    renderer_log_.frames_allowed = 3;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(app_->run()) << "the loop went on drawing";
    renderer_log_.frames_allowed.reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(reports_, std::vector<std::string>{c.box});
    EXPECT_EQ(sessions_.finished, c.recording ? 1 : 0);
    EXPECT_FALSE(app_->recording());
    EXPECT_TRUE(app_->exit_requested());
    EXPECT_EQ(renderer_log_.trips.size(), frames_before + 1) << "no frame is drawn after the loss";
  }
}

TEST_F(AppTest, ResizesReachTheRendererExceptEmptyOnes) {
  for (auto [w, h] : {std::pair{0U, 0U}, {800U, 0U}, {0U, 600U}, {800U, 600U}})
    app_->on_resized(w, h);
  const std::vector<PixelSize> expected{{800, 600}};
  EXPECT_EQ(renderer_log_.resizes, expected);
  EXPECT_EQ(renderer_log_.render_sizes.size(), 1U);
}

// A signal or a console event ends the program like Esc: the loop saves the running recording,
// tells it and ends.
TEST_F(AppTest, ARequestToEndFromOutsideSavesTheRecordingAndEndsTheLoop) {
  press("r");
  events_.clear();
  // The loop draws on while the recording is finished beside it; a loop that never ends fails.
  renderer_log_.frames_allowed = 100'000;
  end_request_at_ = 3;
  testing::internal::CaptureStdout();
  app_->run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opname opgeslagen: /rec/morvelle_x.mp4\n");
  EXPECT_GE(end_polls_, 3);
  EXPECT_EQ(sessions_.finished, 1);
  EXPECT_FALSE(app_->recording());
  EXPECT_TRUE(app_->exit_requested());
  EXPECT_FALSE(exited_) << "the loop ends, the process is not cut short";
}

// The end of the session: the process may be ended as soon as the call returns, so the recording
// is saved and told by then, however long its finish takes, and the loop ends after it.
TEST_F(AppTest, TheSessionsEndReturnsOnlyOnceTheRecordingIsSavedAndTold) {
  std::promise<void> release;
  sessions_.hold = release.get_future().share();
  press("r");
  testing::internal::CaptureStdout();
  std::thread finish_may_end([&release] { release.set_value(); });
  app_->end_with_session();
  finish_may_end.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opname opgeslagen: /rec/morvelle_x.mp4\n");
  EXPECT_EQ(sessions_.finished, 1);
  EXPECT_FALSE(app_->recording());
  EXPECT_FALSE(app_->finishing());
  EXPECT_TRUE(app_->exit_requested());
}

// An iconified window or one without pixels draws nothing while the loop goes on waiting for
// events; back in view it draws again.
TEST_F(AppTest, NothingIsDrawnWhileTheWindowIsIconifiedOrEmpty) {
  const struct {
    const char* name;
    std::function<void(App&)> hide, show;
  } cases[] = {
      {"iconified", [](App& app) { app.on_iconified(true); }, [](App& app) { app.on_iconified(false); }},
      {"0x0", [](App& app) { app.on_resized(0, 0); }, [](App& app) { app.on_resized(800, 600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(build_app());
    renderer_log_.capture_flags.clear();
    c.hide(*app_);
    EXPECT_TRUE(app_->idle());
    end_polls_ = 0;
    end_request_at_ = 5;
    app_->run();
    EXPECT_EQ(end_polls_, 5) << "the loop kept turning";
    EXPECT_TRUE(renderer_log_.capture_flags.empty()) << "drew while hidden";
    c.show(*app_);
    EXPECT_FALSE(app_->idle());
    app_->redraw();
    EXPECT_EQ(renderer_log_.capture_flags.size(), 1u);
  }
}

// The program's own GUI in the App's window, driven through the X server like a user drives it.
// It starts on the matrix visual, as if the user had picked it from the menu, so that the sliders
// are there.
class AppWithGui : public AppTest {
protected:
  class MatrixFirst final : public GuiLayer {
  public:
    explicit MatrixFirst(UiTrace& trace) { gui_.record_trace(&trace); }
    void attach(GLFWwindow* window, float pixels_per_point) override { gui_.attach(window, pixels_per_point); }
    bool wants_keyboard() const override { return gui_.wants_keyboard(); }
    GuiFrame run(const UiInputs& inputs, UiActions& actions, float pixels_per_point) override {
      const GuiFrame frame = gui_.run(inputs, actions, pixels_per_point);
      if (std::exchange(first_, false)) actions.select_visual = visual_number(VisualKind::MatrixOne);
      return frame;
    }

  private:
    Gui gui_;
    bool first_ = true;
  };

  std::unique_ptr<GuiLayer> make_gui() override {
    auto gui = std::make_unique<MatrixFirst>(trace_);
    gui_ = gui.get();
    return gui;
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      glfwPollEvents();
      app_->redraw();
      std::this_thread::sleep_for(10ms);
    }
  }
  void xdotool(std::vector<std::string> args) {
    ASSERT_EQ(test::run_child("xdotool", args).exit_code, 0) << args[0];
    frames(5);
  }
  std::string window_id() const { return std::to_string(glfwGetX11Window(app_->window())); }
  // The pointer onto the middle of `item`, given in points (one pixel each here).
  void point_at(const TracedItem& item) {
    xdotool({"mousemove", "--window", window_id(), std::to_string(int((item.min.x + item.max.x) / 2)),
             std::to_string(int((item.min.y + item.max.y) / 2))});
  }

  UiTrace trace_;
  GuiLayer* gui_ = nullptr;
};

// Keys typed into a control that has the keyboard (a slider turned into a text field by
// Ctrl+click) belong to it: R, K, V and F change nothing. Once the control lets go, they work.
TEST_F(AppWithGui, KeysTypedIntoTheGuiTriggerNothing) {
  frames(5);
  ASSERT_EQ(app_->visual(), visual_number(VisualKind::MatrixOne));
  const TracedItem* slider = trace_.find(TracedKind::Slider, "Speed");
  ASSERT_NE(slider, nullptr);
  ASSERT_NO_FATAL_FAILURE(point_at(*slider));
  ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", "--window", window_id(), "ctrl"}));
  ASSERT_NO_FATAL_FAILURE(xdotool({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", "--window", window_id(), "ctrl"}));
  ASSERT_TRUE(gui_->wants_keyboard()) << "the slider did not take the keyboard";

  for (const char* key : {"r", "k", "v", "f", "R"})
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "--window", window_id(), key}));
  EXPECT_TRUE(sessions_.starts.empty()) << "a recording started";
  EXPECT_EQ(app_->resolution(), RenderResolution::FullHd);
  EXPECT_EQ(renderer_log_.render_sizes.size(), 1u);
  EXPECT_FALSE(app_->fullscreen());

  // A click on the picture gives the keyboard back; then R records.
  TracedItem picture;
  picture.min = picture.max = ImVec2(640.0f, 300.0f);
  ASSERT_NO_FATAL_FAILURE(point_at(picture));
  ASSERT_NO_FATAL_FAILURE(xdotool({"click", "1"}));
  ASSERT_FALSE(gui_->wants_keyboard());
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "--window", window_id(), "r"}));
  EXPECT_EQ(sessions_.starts.size(), 1u);
  EXPECT_TRUE(app_->recording());
}

// The App's window on a desktop with a window manager, which is what turns full screen on and
// which iconifies windows.
class AppOnADesktop : public AppTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(manager_.ok()) << "the window manager did not start";
    AppTest::SetUp();
  }
  test::TempDir home_;
  test::WindowManager manager_{home_.path()};
};

// Full screen stays up when another window takes the focus (the music player, a click on another
// monitor): an iconified window draws nothing, and a recording would repeat its last frame.
TEST_F(AppOnADesktop, FullScreenStaysWhenFocusMovesAway) {
  const auto settle = [] {
    for (int i = 0; i < 40; ++i) {
      glfwPollEvents();
      std::this_thread::sleep_for(25ms);
    }
  };
  press("f");
  settle();
  ASSERT_NE(glfwGetWindowMonitor(app_->window()), nullptr);
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* other = glfwCreateWindow(200, 100, "music player", nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  glfwShowWindow(other);
  glfwFocusWindow(other);
  settle();
  EXPECT_EQ(glfwGetWindowAttrib(other, GLFW_FOCUSED), GLFW_TRUE) << "the focus did not move";
  EXPECT_EQ(glfwGetWindowAttrib(app_->window(), GLFW_ICONIFIED), GLFW_FALSE);
  EXPECT_EQ(glfwGetWindowAttrib(app_->window(), GLFW_VISIBLE), GLFW_TRUE);
  EXPECT_NE(glfwGetWindowMonitor(app_->window()), nullptr);
  EXPECT_TRUE(app_->fullscreen());
  glfwDestroyWindow(other);
}

// The display is kept on while the window is in view, the system as well while a recording runs
// (minimised too); the end lets go of both.
TEST_F(AppOnADesktop, KeepsTheDisplayOnWhileInView) {
  using platform::WakeLevel;
  const auto turns_until = [&](WakeLevel level) {
    return test::eventually(
        [&] {
          glfwPollEvents();
          app_->about_to_wait();
          return !wake_.levels.empty() && wake_.levels.back() == level;
        },
        60s);
  };
  ASSERT_TRUE(turns_until(WakeLevel::Display));
  press("r");
  ASSERT_TRUE(turns_until(WakeLevel::DisplayAndSystem));
  glfwIconifyWindow(app_->window());
  ASSERT_TRUE(turns_until(WakeLevel::System)) << testing::PrintToString(wake_.levels);
  glfwRestoreWindow(app_->window());
  ASSERT_TRUE(turns_until(WakeLevel::DisplayAndSystem)) << testing::PrintToString(wake_.levels);
  press("r");
  ASSERT_TRUE(turns_until(WakeLevel::Display));
  app_.reset();
  EXPECT_EQ(wake_.levels, (std::vector<WakeLevel>{WakeLevel::Display, WakeLevel::DisplayAndSystem, WakeLevel::System,
                                                  WakeLevel::DisplayAndSystem, WakeLevel::Display, WakeLevel::None}));
  EXPECT_TRUE(wake_.destroyed);
}

// A Russian keyboard: the key where a US layout has R types к, and it records all the same.
class AppOnARussianLayout : public AppTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    // Before the window system starts, which reads the layout once.
    const auto switched = test::run_child("setxkbmap", {"-layout", "ru"});
    ASSERT_EQ(switched.exit_code, 0) << switched.err;
    AppTest::SetUp();
  }
};

TEST_F(AppOnARussianLayout, TheRKeyRecords) {
  const std::string id = std::to_string(glfwGetX11Window(app_->window()));
  const auto key = [&](const char* keysym) {
    ASSERT_EQ(test::run_child("xdotool", {"key", "--window", id, keysym}).exit_code, 0) << keysym;
  };
  ASSERT_NO_FATAL_FAILURE(key("Cyrillic_ka")); // where R is
  EXPECT_TRUE(test::eventually(
      [&] {
        glfwPollEvents();
        return app_->recording();
      },
      60s));
  ASSERT_NO_FATAL_FAILURE(key("Cyrillic_a")); // where F is
  EXPECT_TRUE(test::eventually(
      [&] {
        glfwPollEvents();
        return app_->fullscreen();
      },
      60s));
  EXPECT_EQ(sessions_.starts.size(), 1u);
}

// Sluiten lets go before the process ends.
TEST_F(AppTest, CloseLetsGoOfTheDisplayBeforeTheProcessEnds) {
  app_->about_to_wait();
  UiActions close;
  close.close = true;
  frame_with(close);
  EXPECT_TRUE(exited_);
  EXPECT_EQ(wake_.levels, (std::vector<platform::WakeLevel>{platform::WakeLevel::Display, platform::WakeLevel::None}));
  EXPECT_TRUE(wake_.destroyed);
}

} // namespace
} // namespace morvelle

namespace morvelle {
namespace {

// A fault inside a window callback must not vanish in the window system: it ends the loop and
// comes out of App::run.
TEST_F(AppTest, FaultInAWindowCallbackReachesTheCaller) {
  renderer_log_.throw_on_resize = true;
  glfwSetWindowSize(app_->window(), 700, 500);
  try {
    app_->run();
    FAIL() << "the fault was swallowed";
  } catch (const std::runtime_error& fault) {
    EXPECT_STREQ(fault.what(), "resize exploded");
  }
}

} // namespace
} // namespace morvelle

namespace morvelle {
namespace {

class SongDropTest : public AppTest {
protected:
  void drop(std::initializer_list<const char*> names) {
    std::vector<std::filesystem::path> files(names.begin(), names.end());
    app_->on_drop(files);
  }
  // Moves past every notice waiting its turn on the board, so that the next frame shows the
  // render's progress.
  void notices_run_out() {
    for (std::size_t turn = 0; turn <= kMaxWaitingNotices; ++turn) {
      for (int i = 0; i < kNoticeMinFrames; ++i)
        app_->redraw();
      now_ += kNoticeDuration + 1s;
    }
  }
};

TEST_F(SongDropTest, RendersTheFirstFileWithWhatTheWindowDrawsNow) {
  frame_with(UiActions{.select_visual = 4, .set_speed = 1.5f});
  press("k"); // FullHD -> 4K
  drop({"/music/one.flac", "/music/two.mp3"});
  ASSERT_EQ(renders_.orders.size(), 1U);
  const SongRenderOrder& order = renders_.orders[0];
  EXPECT_EQ(order.song, std::filesystem::path("/music/one.flac"));
  EXPECT_EQ(order.size, (PixelSize{3840, 2160}));
  EXPECT_EQ(order.look.visual, 4U);
  EXPECT_EQ(order.look.mx_speed, 1.5f);
  EXPECT_TRUE(app_->rendering());
  EXPECT_EQ(notice_shown(), "2 bestanden losgelaten, alleen het eerste wordt gerenderd: one.flac");
}

TEST_F(SongDropTest, ShowsProgressAndFramesAndLocksRecordingAndResolution) {
  const Instant dropped = now_;
  drop({"/music/song.flac"});
  notices_run_out();
  renders_.progress = {30, 90};
  now_ = dropped + 60s; // half a frame a second: the 60 frames left take two minutes
  renders_.frame =
      CapturedFrame{std::vector<std::byte>(frame_bytes(FrameFormat::I420, {64, 36})), 64, 36, FrameFormat::I420, now_};
  EXPECT_EQ(notice_shown(), "Renderen: song.flac 33 %, nog ~2 min");
  EXPECT_EQ(renderer_log_.shown, (std::vector<std::optional<PixelSize>>{PixelSize{64, 36}}));
  EXPECT_EQ(scripted_->seen.back().locked_hint, kRenderLockHint);

  const std::size_t sizes = renderer_log_.render_sizes.size();
  press("r");
  press("k");
  press("v");
  frame_with(UiActions{.toggle_record = true, .cycle_resolution = true});
  EXPECT_TRUE(sessions_.starts.empty());
  EXPECT_EQ(renderer_log_.render_sizes.size(), sizes);
  EXPECT_EQ(app_->resolution(), RenderResolution::FullHd);

  drop({"/music/other.flac"});
  EXPECT_EQ(renders_.orders.size(), 1U);
  EXPECT_EQ(notice_shown(), "Er wordt al een nummer gerenderd, other.flac niet gestart");
}

TEST_F(SongDropTest, TellsHowTheRenderEnded) {
  const struct {
    Result<RenderEnd> end;
    std::string notice;
  } rows[] = {
      {RenderEnd::Finished, "Render opgeslagen: morvelle_2026-12-14_06-00-00_song.mp4"},
      {RenderEnd::Cancelled, "Render afgebroken"},
      {std::unexpected(Error("render van /music/song.flac mislukt").with_cause("geen geluid")),
       "render van /music/song.flac mislukt: geen geluid"},
  };
  for (const auto& row : rows) {
    drop({"/music/song.flac"});
    notices_run_out();
    renders_.end = row.end;
    EXPECT_EQ(notice_shown(), row.notice);
    EXPECT_FALSE(app_->rendering());
    EXPECT_TRUE(renders_.destroyed);
    EXPECT_EQ(renderer_log_.shown.back(), std::nullopt) << "the live visual is back";
    EXPECT_TRUE(scripted_->seen.back().locked_hint.empty());
    notices_run_out();
  }
  press("r");
  EXPECT_EQ(sessions_.starts.size(), 1U) << "recording works again";
}

TEST_F(SongDropTest, EscapeCancelsTheRenderAndNothingElse) {
  drop({"/music/song.flac"});
  notices_run_out();
  renders_.progress = {0, 90};
  press_escape();
  EXPECT_TRUE(renders_.cancelled);
  app_->about_to_wait();
  EXPECT_FALSE(app_->exit_requested());
  EXPECT_TRUE(app_->rendering()) << "until the render has cleaned up";
  // Told at once, not the progress of a render that is stopping; a slow stop says why it waits.
  EXPECT_EQ(notice_shown(), "Render stoppen\u2026");
  now_ += std::chrono::seconds(static_cast<int>(kSlowStopSeconds) + 1);
  EXPECT_EQ(notice_shown(), "Render stoppen\u2026 (4 s: de GPU maakt het lopende werk eerst af)");
  renders_.end = RenderEnd::Cancelled;
  EXPECT_EQ(notice_shown(), "Render afgebroken");
  EXPECT_FALSE(app_->exit_requested());
}

TEST_F(SongDropTest, EndingWaitsForTheCancelledRender) {
  drop({"/music/song.flac"});
  app_->request_exit();
  EXPECT_TRUE(renders_.cancelled);
  app_->about_to_wait();
  EXPECT_FALSE(app_->exit_requested());
  drop({"/music/next.flac"});
  EXPECT_EQ(renders_.orders.size(), 1U) << "nothing new starts while the program ends";
  renders_.end = RenderEnd::Cancelled;
  app_->about_to_wait();
  EXPECT_TRUE(app_->exit_requested());
  EXPECT_TRUE(renders_.destroyed);
}

TEST_F(SongDropTest, RefusesDuringARecordingAndTellsAFailedStart) {
  press("r");
  drop({"/music/song.flac"});
  EXPECT_TRUE(renders_.orders.empty());
  EXPECT_TRUE(app_->recording());
  EXPECT_EQ(notice_shown(), "Tijdens een opname wordt niet gerenderd, song.flac niet gestart");
  press("r");
  settle();
  notices_run_out();

  renders_.fail_start = Error("kan niet schrijven in /rec");
  drop({"/music/song.flac"});
  EXPECT_FALSE(app_->rendering());
  EXPECT_EQ(notice_shown(), "kan niet schrijven in /rec");
}

} // namespace
} // namespace morvelle
