#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <regex>

#include "beat_player.hpp"
#include "gui_places.hpp"
#include "media_probe.hpp"
#include "program_driver.hpp"
#include "screen_check.hpp"
#include "screen_wait.hpp"
#include "support/playback_check.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/window_manager.hpp"
#include "support/x_server.hpp"

// The ways a desktop program gets ended besides its own keys and buttons: the signals of a logout,
// of Ctrl-C in its terminal and of that terminal closed, and the display going away. Each ends
// the program like Esc: the running recording is finished and told. And windows larger than the
// GPU's largest texture keep the program running. A real X server with a window manager,
// lavapipe, a private sound server with a beat playing, the real ffmpeg.
namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kProgram = fs::path(MORVELLE_BINARY_DIR) / "morvelle";

constexpr int kScreenWidth = 1600, kScreenHeight = 900;
constexpr PixelSize kWindow{1280, 720};
// Lavapipe on two shared cores draws a FullHD frame in seconds; every wait ends as soon as the
// awaited thing shows.
constexpr auto kWindowTimeout = 60s;
constexpr auto kFirstFrameTimeout = 180s;
constexpr auto kClickTimeout = 120s;
constexpr auto kLineTimeout = 120s;
constexpr auto kExitTimeout = 180s;

constexpr double kRecordingSeconds = 4.0;
// As in the acceptance test: the first frame reaches a recording 0.35 s after its start plus the
// read-back's latency, and the sound is trimmed to it.
constexpr double kStartAllowance = 2.5;
constexpr double kEndAllowance = 0.5;
constexpr double kStreamSpread = 0.3;
constexpr double kMinPeakDb = -12.0;

const test::Rgb kBarStroke{80, 140, 220};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A desktop session: an X server with a window manager, a sound server with a beat playing.
class Desktop : public ::testing::Test {
protected:
  void bring_up(int width, int height) {
    x_server_.emplace(width, height);
    ASSERT_TRUE(x_server_->ok()) << "Xvfb did not start";
    ASSERT_TRUE(pulse_.ok()) << pulse_.failure();
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    manager_.emplace(dir_ / "home");
    ASSERT_TRUE(manager_->ok()) << "the window manager did not start";
    beat_ = std::make_unique<test::BeatPlayer>(pulse_, dir_.path());
  }

  void TearDown() override {
    program_.reset();
    beat_.reset();
    manager_.reset();
    x_server_.reset();
  }

  test::EnvChanges desktop_env() const {
    test::EnvChanges env = pulse_.env();
    env["HOME"] = (dir_ / "home").string();
    env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    env["XDG_STATE_HOME"] = (dir_ / "state").string();
    env["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
    return env;
  }

  // Starts the program and waits for its first frame, the control bar drawn.
  void launch(const test::GuiPlaces& places) {
    program_ =
        std::make_unique<test::ProgramDriver>(kProgram, desktop_env(), dir_.path(), [this] { beat_->keep_playing(); });
    ASSERT_FALSE(program_->find_window(kWindowTimeout).empty()) << "no window" << program_->transcript();
    ASSERT_TRUE(test::wait_for_screen(
        *program_, dir_.path(), kWindow,
        [&](const RgbaImage& s) { return test::outline_shown(s, places.bar, kBarStroke); }, kFirstFrameTimeout))
        << "the control bar never showed" << program_->transcript();
  }

  fs::path recordings() const { return dir_ / "home" / "Documents" / "Morvelle"; }

  test::TempDir dir_;
  std::optional<test::XServer> x_server_;
  std::optional<test::WindowManager> manager_;
  test::PulseServer pulse_{{44100, 2, true}};
  std::unique_ptr<test::BeatPlayer> beat_;
  std::unique_ptr<test::ProgramDriver> program_;
};

struct Ending {
  const char* name;
  std::function<void(test::ProgramDriver&, test::XServer&)> end;
  int exit_code;
  std::string error_line; // a line the program says on standard error, if any
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class EveryEnding : public Desktop, public ::testing::WithParamInterface<Ending> {};

// A recording runs for a few seconds, then the program is ended from outside: the recording is
// finished and told as after Esc, and plays with its picture and its sound for the time it ran.
TEST_P(EveryEnding, SavesTheRunningRecording) {
  const Ending& ending = GetParam();
  test::GuiPlaces places;
  ASSERT_NO_THROW(places = test::plan_gui_places());
  ASSERT_NO_FATAL_FAILURE(bring_up(kScreenWidth, kScreenHeight));
  ASSERT_NO_FATAL_FAILURE(launch(places));
  ASSERT_NO_FATAL_FAILURE(test::pick_matrix(*program_, places, dir_.path(), kClickTimeout));

  ASSERT_TRUE(program_->key("r"));
  const auto started = program_->wait_for_line("Opname gestart: ", 0, kLineTimeout);
  ASSERT_TRUE(started) << program_->transcript();
  const auto seen_start = Clock::now();
  std::smatch m;
  const std::string start_line = program_->out_lines()[*started];
  ASSERT_TRUE(std::regex_search(start_line, m, std::regex("^Opname gestart: (.+\\.mp4) \\(")));
  const fs::path final_path = m[1].str();
  program_->wait_until([&] { return seconds_since(seen_start) >= kRecordingSeconds; }, 60s);
  const double ran = seconds_since(seen_start);

  ending.end(*program_, *x_server_);
  const auto saved = program_->wait_for_line("Opname opgeslagen: ", *started, kExitTimeout);
  const double at_most = seconds_since(seen_start);
  EXPECT_EQ(program_->wait_for_exit(kExitTimeout), ending.exit_code) << program_->transcript();
  ASSERT_TRUE(saved) << program_->transcript();
  EXPECT_EQ(program_->out_lines()[*saved], "Opname opgeslagen: " + final_path.string());
  // Standard error may also tell how the recording kept its clock (frames repeated on a busy machine).
  if (!ending.error_line.empty())
    EXPECT_NE(("\n" + program_->err()).find("\n" + ending.error_line + "\n"), std::string::npos)
        << program_->transcript();
  EXPECT_TRUE(test::eventually([&] { return program_->group_processes().empty(); }, kLineTimeout))
      << "a child lives on" << program_->transcript();

  const test::Playback playback = test::check_playback(final_path);
  ASSERT_TRUE(playback.playable()) << playback.report;
  ASSERT_TRUE(playback.has_audio) << playback.report;
  EXPECT_GE(playback.video_seconds, ran - kStartAllowance) << playback.report;
  EXPECT_LE(playback.video_seconds, at_most + kEndAllowance) << playback.report;
  EXPECT_NEAR(playback.audio_seconds, playback.video_seconds, kStreamSpread) << playback.report;
  const auto levels = test::measure_audio(final_path);
  ASSERT_TRUE(levels);
  EXPECT_GE(levels->max_db, kMinPeakDb) << "the beat is in it";
  for (const auto& entry : fs::directory_iterator(recordings()))
    EXPECT_EQ(entry.path(), final_path) << "nothing else is left in the folder";
  std::cout << ending.name << ": ended after " << ran << " s, video " << playback.video_seconds << " s, sound "
            << playback.audio_seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(
    FromOutside, EveryEnding,
    ::testing::Values(
        // A logout, a shutdown, `systemctl --user stop`.
        Ending{"sigterm", [](test::ProgramDriver& p, test::XServer&) { p.send_signal(SIGTERM, false); }, 0, ""},
        // Ctrl-C in the terminal that started it reaches its whole process group.
        Ending{"sigint_to_group", [](test::ProgramDriver& p, test::XServer&) { p.send_signal(SIGINT, true); }, 0, ""},
        // That terminal closed.
        Ending{"sighup", [](test::ProgramDriver& p, test::XServer&) { p.send_signal(SIGHUP, false); }, 0, ""},
        // The X server gone: nothing more can be drawn.
        Ending{"display_lost", [](test::ProgramDriver&, test::XServer& x) { x.crash(); }, 1,
               "Verbinding met het scherm verloren"}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

class LargeWindow : public Desktop {
protected:
  // The window's size as the X server has it.
  std::optional<PixelSize> window_size() {
    const auto result = test::run_child("xdotool", {"getwindowgeometry", "--shell", program_->window()});
    std::smatch w, h;
    if (!std::regex_search(result.out, w, std::regex("WIDTH=([0-9]+)")) ||
        !std::regex_search(result.out, h, std::regex("HEIGHT=([0-9]+)")))
      return std::nullopt;
    return PixelSize{static_cast<std::uint32_t>(std::stoul(w[1])), static_cast<std::uint32_t>(std::stoul(h[1]))};
  }

  // Waits until the window has `size` and the program has drawn the control bar at the bottom of
  // it: a long line in the bar's own outline colour, which neither the X server's background
  // behind an undrawn window nor the visuals show.
  void expect_drawn_at(PixelSize size) {
    ASSERT_TRUE(program_->wait_until([&] { return window_size() == size; }, kClickTimeout))
        << "the window never got " << size.width << "x" << size.height << program_->transcript();
    const int height = static_cast<int>(size.height);
    const test::PixelRect bottom{0, height - kBarSearchHeight, static_cast<int>(size.width), height};
    EXPECT_TRUE(test::wait_for_screen(
        *program_, dir_.path(), size, [&](const RgbaImage& s) { return stroke_pixels(s, bottom) >= kMinStrokePixels; },
        kFirstFrameTimeout))
        << "no control bar drawn at " << size.width << "x" << size.height << program_->transcript();
  }

  static int stroke_pixels(const RgbaImage& shot, test::PixelRect area) {
    int found = 0;
    for (int y = area.y0; y < area.y1; ++y)
      for (int x = area.x0; x < area.x1; ++x)
        if (test::near(test::pixel(shot, x, y), kBarStroke, kStrokeTolerance)) ++found;
    return found;
  }

  // The bar lies in the bottom 100 pixels; its outline runs its whole width of several hundred.
  static constexpr int kBarSearchHeight = 100;
  static constexpr int kMinStrokePixels = 500;
  static constexpr int kStrokeTolerance = 2;
  static constexpr int kWideScreenWidth = 11520, kWideScreenHeight = 2160;
};

// Wider than the GPU interface's default largest texture (8192): resized so, and full screen across
// a screen as wide as three monitors, the program goes on drawing, and Esc ends it.
TEST_F(LargeWindow, KeepsRunningBeyondTheLargestTexture) {
  test::GuiPlaces places;
  ASSERT_NO_THROW(places = test::plan_gui_places());
  ASSERT_NO_FATAL_FAILURE(bring_up(kWideScreenWidth, kWideScreenHeight));
  ASSERT_NO_FATAL_FAILURE(launch(places));

  constexpr PixelSize kWide{9000, 600};
  ASSERT_TRUE(test::run_child("xdotool", {"windowsize", program_->window(), std::to_string(kWide.width),
                                          std::to_string(kWide.height)})
                  .exit_code == 0);
  ASSERT_NO_FATAL_FAILURE(expect_drawn_at(kWide));

  ASSERT_TRUE(program_->key("f"));
  ASSERT_NO_FATAL_FAILURE(expect_drawn_at(PixelSize{kWideScreenWidth, kWideScreenHeight}));

  ASSERT_TRUE(program_->key("Escape")); // leaves full screen
  ASSERT_TRUE(program_->wait_until(
      [&] {
        return window_size() != PixelSize{kWideScreenWidth, kWideScreenHeight};
      },
      kClickTimeout))
      << program_->transcript();
  ASSERT_TRUE(program_->key("Escape"));
  EXPECT_EQ(program_->wait_for_exit(kExitTimeout), 0) << program_->transcript();
}

} // namespace
} // namespace morvelle
