#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/song_render_job.hpp"
#include "recorder/encoder_discovery.hpp"
#include "renderer/gui_renderer.hpp"
#include "renderer/renderer.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"
#include "support/xdnd_drop.hpp"
#include "ui/gui.hpp"

// From the window library's X11 native interface; its header's X11 macros clash with our names.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

// A song dropped on the real window: the program's renderer and GUI on the X server, the render
// on its own thread and GPU device with the real encoder, at a tiny size so that it is quick. The
// first drop comes through the X server as a file manager's does; the others straight through the
// App's entry for it.
namespace morvelle {
namespace {

using namespace std::chrono_literals;

// The window's tiers are drawn this many times smaller on each side: FullHD becomes 64 x 36.
constexpr std::uint32_t kShrink = 30;
constexpr PixelSize kTinySize{64, 36};
// Only a guard against a hang; every wait ends on what it waits for.
constexpr auto kPatience = 120s;

// The program's renderer, drawing every tier at a small fraction of its size, so that the
// software GPU draws the live visual quickly and the window asks for tiny renders.
class ShrunkTierRenderer final : public FrameRenderer {
public:
  explicit ShrunkTierRenderer(std::unique_ptr<Renderer> renderer) : renderer_(std::move(renderer)) {}
  void resize(std::uint32_t width, std::uint32_t height) override { renderer_->resize(width, height); }
  void set_render_size(std::uint32_t width, std::uint32_t height) override {
    renderer_->set_render_size(width / kShrink, height / kShrink);
  }
  PixelSize render_size() const override { return renderer_->render_size(); }
  Result<std::optional<CapturedFrame>> render(const AudioFeatures& audio, const TripParams& trip, const GuiFrame& gui,
                                              float pixels_per_point, bool capture) override {
    return renderer_->render(audio, trip, gui, pixels_per_point, capture);
  }
  GpuFaults take_gpu_faults() override { return renderer_->take_gpu_faults(); }
  void show_frame(const CapturedFrame& frame) override { renderer_->show_frame(frame); }
  void show_visual() override { renderer_->show_visual(); }

private:
  std::unique_ptr<Renderer> renderer_;
};

// The program's GUI, noting every notice it is given to show.
class NoticeWatchingGui final : public GuiLayer {
public:
  explicit NoticeWatchingGui(std::vector<std::string>& notices) : notices_(notices) {}
  void attach(GLFWwindow* window, float pixels_per_point) override { gui_.attach(window, pixels_per_point); }
  bool wants_keyboard() const override { return gui_.wants_keyboard(); }
  GuiFrame run(const UiInputs& inputs, UiActions& actions, float pixels_per_point) override {
    if (notices_.empty() || notices_.back() != inputs.notice) notices_.push_back(inputs.notice);
    return gui_.run(inputs, actions, pixels_per_point);
  }

private:
  Gui gui_;
  std::vector<std::string>& notices_;
};

class SongDropWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    auto system = WindowSystem::open();
    ASSERT_TRUE(system) << system.error().to_string();
    system_ = std::move(*system);
    auto ffmpeg = find_encoder();
    ASSERT_TRUE(ffmpeg) << ffmpeg.error().to_string();
    ffmpeg_ = *ffmpeg;
    std::filesystem::create_directories(recordings_);

    AppServices services;
    services.make_renderer = [this](GLFWwindow* window) -> Result<std::unique_ptr<FrameRenderer>> {
      auto renderer = Renderer::create(window, imgui_painter_factory());
      if (!renderer) return fail(renderer.error());
      renderer_ = renderer->get();
      return std::make_unique<ShrunkTierRenderer>(std::move(*renderer));
    };
    services.gui = std::make_unique<NoticeWatchingGui>(notices_);
    services.report_error = [](const std::string& message) { ADD_FAILURE() << message; };
    services.start_song_render = [this](const SongRenderOrder& order) {
      return start_song_render_thread(order, recordings_, ffmpeg_);
    };
    app_ = std::make_unique<App>(std::move(services), nullptr, MonoClock::now(), SceneSeed{1, 0}, MonoClock::now());
    app_->resumed();
    ASSERT_NE(app_->window(), nullptr);
    ASSERT_NE(renderer_, nullptr);
  }
  void TearDown() override {
    app_.reset();
    system_.reset();
  }

  // A sine tone of `seconds` written by the encoder program.
  std::filesystem::path song(const std::string& name, int seconds) {
    const auto path = dir_ / name;
    const auto made =
        test::run_child(ffmpeg_, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=" + std::to_string(seconds), path.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return path;
  }

  // Turns the frame loop as the program does until `done` holds.
  bool turn_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      glfwPollEvents();
      app_->about_to_wait();
      app_->redraw();
    }
    return true;
  }
  bool notice_starting(const std::string& prefix) const {
    for (const auto& notice : notices_)
      if (notice.starts_with(prefix)) return true;
    return false;
  }
  std::vector<std::string> files_in_recordings() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(recordings_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  test::XServer x_;
  test::TempDir dir_;
  std::filesystem::path recordings_ = dir_ / "recordings";
  std::filesystem::path ffmpeg_;
  std::unique_ptr<WindowSystem> system_;
  Renderer* renderer_ = nullptr;
  std::vector<std::string> notices_;
  std::unique_ptr<App> app_;
};

TEST_F(SongDropWindow, RendersTheSongAndNamesTheVideo) {
  test::XdndDrop drop(glfwGetX11Window(app_->window()), {song("drop song.wav", 1)});
  ASSERT_TRUE(drop.ok());
  ASSERT_TRUE(turn_until([&] { return drop.step(); }));
  EXPECT_TRUE(drop.accepted());
  ASSERT_TRUE(turn_until([&] { return !app_->rendering(); }));
  EXPECT_EQ(renderer_->shown_frame_size(), std::nullopt) << "the live visual is back";
  EXPECT_TRUE(notice_starting("Renderen: drop song.wav "));
  app_->redraw();
  const auto files = files_in_recordings();
  ASSERT_EQ(files.size(), 1U);
  EXPECT_TRUE(files[0].starts_with("morvelle_") && files[0].ends_with("_drop song.mp4")) << files[0];
  EXPECT_EQ(notices_.back(), "Render opgeslagen: " + files[0]);
  EXPECT_GT(std::filesystem::file_size(recordings_ / files[0]), 0U);
}

// A song long enough to be caught while its frames are shown.
TEST_F(SongDropWindow, ShowsTheFramesAndEscapeCancelsLeavingNothingBehind) {
  app_->on_drop({song("long.wav", 60)});
  ASSERT_TRUE(turn_until([&] { return renderer_->shown_frame_size().has_value() || !app_->rendering(); }));
  ASSERT_TRUE(app_->rendering()) << "a minute of song takes longer than its first frame";
  EXPECT_EQ(renderer_->shown_frame_size(), kTinySize);
  EXPECT_TRUE(notice_starting("Renderen: long.wav "));
  app_->on_key(KeyPress{true, true, ""});
  ASSERT_TRUE(turn_until([&] { return !app_->rendering(); }));
  app_->redraw();
  EXPECT_EQ(notices_.back(), "Render afgebroken");
  EXPECT_FALSE(app_->exit_requested());
  EXPECT_TRUE(files_in_recordings().empty());
  EXPECT_EQ(renderer_->shown_frame_size(), std::nullopt) << "the live visual is back";
}

TEST_F(SongDropWindow, ASongTheDecoderCannotReadIsToldAndLeavesNothing) {
  const auto bad = dir_ / "kapot.mp3";
  {
    std::ofstream out(bad);
    out << "geen geluid";
  }
  app_->on_drop({bad});
  ASSERT_TRUE(turn_until([&] { return !app_->rendering(); }));
  app_->redraw();
  EXPECT_TRUE(notices_.back().starts_with("kan " + bad.string() + " niet lezen")) << notices_.back();
  EXPECT_TRUE(files_in_recordings().empty());
}

} // namespace
} // namespace morvelle
