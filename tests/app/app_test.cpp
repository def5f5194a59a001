#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <deque>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "app/key_bindings.hpp"
#include "support/x_server.hpp"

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
  };
  for (const auto& row : rows)
    EXPECT_EQ(key_command(row.key), row.command) << row.key.text;
}

// The renderer as seen by the frame loop: remembers sizes and hands out queued frames.
class RecordingRenderer final : public FrameRenderer {
public:
  struct Log {
    std::vector<PixelSize> render_sizes;
    std::vector<PixelSize> resizes;
    std::vector<bool> capture_flags;
    std::deque<CapturedFrame> frames;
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
  }
  PixelSize render_size() const override { return size_; }
  Result<std::optional<CapturedFrame>> render(const AudioFeatures&, const TripParams&, const GuiFrame&, float,
                                              bool capture) override {
    log_.capture_flags.push_back(capture);
    if (log_.frames.empty()) return std::optional<CapturedFrame>{};
    CapturedFrame frame = std::move(log_.frames.front());
    log_.frames.pop_front();
    return std::optional<CapturedFrame>{std::move(frame)};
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
  std::optional<Error> fail_start;
  Result<RecordingOutcome> outcome = RecordingOutcome{"/rec/morvelle_x.mp4", 4.0, true, std::nullopt};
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
  Result<RecordingOutcome> finish() override {
    ++log_.finished;
    return log_.outcome;
  }

private:
  SessionLog& log_;
  std::filesystem::path final_ = "/rec/morvelle_x.mp4";
  std::filesystem::path audio_ = "/rec/morvelle_x.audio.f32le";
};

// The GUI as the frame loop drives it, keeping what it was asked to show.
class InputsLog final : public GuiLayer {
public:
  explicit InputsLog(std::vector<UiInputs>& shown) : shown_(shown) {}
  void attach(GLFWwindow*, float) override {}
  bool wants_keyboard() const override { return false; }
  GuiFrame run(const UiInputs& inputs, UiActions&, float) override {
    shown_.push_back(inputs);
    return {};
  }

private:
  std::vector<UiInputs>& shown_;
};

class AppTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    auto system = WindowSystem::open();
    ASSERT_TRUE(system) << system.error().to_string();
    system_ = std::move(*system);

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
    services.now = [this] { return now_; };
    services.report_error = [this](const std::string& message) { reports_.push_back(message); };
    services.exit_process = [this] { exited_ = true; };
    services.gui = std::make_unique<InputsLog>(shown_);
    services.startup_notice = startup_notice_.get_future();
    app_ = std::make_unique<App>(std::move(services), nullptr, now_, SceneSeed{0x2CEAEE21BF46BC00ULL, 0}, now_);
    app_->resumed();
    ASSERT_NE(app_->window(), nullptr);
  }
  void TearDown() override {
    app_.reset();
    system_.reset();
  }

  void press(const char* text) { app_->on_key(KeyPress{true, false, text}); }
  void press_escape() { app_->on_key(KeyPress{true, true, ""}); }
  // The notice the window shows after one more frame.
  std::string notice_shown() {
    app_->redraw();
    return shown_.empty() ? "(no GUI pass)" : shown_.back().notice;
  }

  test::XServer x_;
  std::unique_ptr<WindowSystem> system_;
  RecordingRenderer::Log renderer_log_;
  SessionLog sessions_;
  std::vector<UiInputs> shown_;
  std::promise<std::string> startup_notice_;
  std::vector<std::string> reports_;
  bool exited_ = false;
  Instant now_ = Instant{} + 100s;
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
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Resolutie gewijzigd - opname gestopt om afmetingen te bewaren.\n"), std::string::npos);
  EXPECT_FALSE(app_->recording());
  EXPECT_EQ(app_->resolution(), RenderResolution::TikTok);
  EXPECT_EQ(renderer_log_.render_sizes.back(), (PixelSize{1080, 1920}));
}

TEST_F(AppTest, EscapeFinishesARunningRecording) {
  press("r");
  press_escape();
  EXPECT_EQ(sessions_.finished, 1);
  EXPECT_TRUE(app_->exit_requested());
}

TEST_F(AppTest, FramesReachTheRecorderOnlyAfterWarmUpAndAtTheRecordingSize) {
  press("r");
  app_->redraw();
  now_ += 349ms;
  app_->redraw();
  now_ += 1ms;
  renderer_log_.frames.push_back(CapturedFrame{{}, 1080, 1920, now_}); // another size: dropped
  renderer_log_.frames.push_back(CapturedFrame{{}, 1920, 1080, now_});
  app_->redraw();
  app_->redraw();
  const std::vector<bool> expected_capture{false, false, true, true};
  EXPECT_EQ(renderer_log_.capture_flags, expected_capture);
  const std::vector<PixelSize> expected_pushed{{1920, 1080}};
  EXPECT_EQ(sessions_.pushed, expected_pushed);
}

TEST_F(AppTest, AFailedHandOffStopsTheRecording) {
  press("r");
  now_ += 1s;
  sessions_.fail_push = true;
  renderer_log_.frames.push_back(CapturedFrame{{}, 1920, 1080, now_});
  testing::internal::CaptureStderr();
  app_->redraw();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Frame schrijven mislukte, opname gestopt: FFmpeg writer is gestopt: channel closed\n");
  EXPECT_FALSE(app_->recording());
  EXPECT_EQ(sessions_.finished, 1);
}

TEST_F(AppTest, EveryOutcomeIsToldOnTheConsoleAndShownInTheWindowForSixSeconds) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sessions_.outcome = c.outcome;
    press("r");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    press("r");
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
  // A newer outcome replaces it at once.
  sessions_.fail_start.reset();
  press("r");
  testing::internal::CaptureStdout();
  press("r");
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(notice_shown(), "Opname opgeslagen: morvelle_x.mp4");
}

TEST_F(AppTest, StartUpNoticeArrivesFromItsThreadWithoutHoldingUpFrames) {
  // Not done yet: frames go on without it.
  EXPECT_EQ(notice_shown(), "");
  EXPECT_EQ(notice_shown(), "");
  std::thread recovery([this] { startup_notice_.set_value("Opname hersteld: morvelle_y.mp4 (8.0 s)"); });
  recovery.join();
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(notice_shown(), "Opname hersteld: morvelle_y.mp4 (8.0 s)");
    now_ += 2s;
  }
  EXPECT_EQ(notice_shown(), "");
}

TEST_F(AppTest, ANoticeIsShownForSixSecondsFromTheFirstFrameThatDrawsIt) {
  press("r");
  testing::internal::CaptureStdout();
  press("r");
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

TEST_F(AppTest, ANoticeOutlivesItsSixSecondsUntilAFewFramesHaveShownIt) {
  startup_notice_.set_value("Opname hersteld: morvelle_y.mp4 (8.0 s)");
  // A renderer so slow that every frame takes longer than the notice's time.
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(notice_shown(), "Opname hersteld: morvelle_y.mp4 (8.0 s)") << frame;
    now_ += 7s;
  }
  EXPECT_EQ(notice_shown(), "");
}

TEST_F(AppTest, AnEmptyStartUpNoticeShowsNothing) {
  startup_notice_.set_value("");
  EXPECT_EQ(notice_shown(), "");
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

TEST_F(AppTest, ResizesReachTheRendererExceptEmptyOnes) {
  for (auto [w, h] : {std::pair{0U, 0U}, {800U, 0U}, {0U, 600U}, {800U, 600U}})
    app_->on_resized(w, h);
  const std::vector<PixelSize> expected{{800, 600}};
  EXPECT_EQ(renderer_log_.resizes, expected);
  EXPECT_EQ(renderer_log_.render_sizes.size(), 1U);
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
