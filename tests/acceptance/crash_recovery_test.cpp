#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>

#include "beat_player.hpp"
#include "gui_places.hpp"
#include "media_probe.hpp"
#include "program_driver.hpp"
#include "recorder/final_file.hpp"
#include "screen_check.hpp"
#include "screen_wait.hpp"
#include "support/headless_gui.hpp"
#include "support/playback_check.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"
#include "ui/notice_line.hpp"

// The program killed in the middle of a recording, as a crash or a kill ends it, and started
// again: the recording is finished and announced at the next start, beside the window, and plays
// with its picture and its sound. Same setting as the acceptance test: a real X server, lavapipe,
// a private sound server with a beat playing, the real ffmpeg.
namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kProgram = fs::path(MORVELLE_BINARY_DIR) / "morvelle";

constexpr int kScreenWidth = 1600, kScreenHeight = 900;
constexpr PixelSize kWindow{1280, 720};
// Lavapipe draws a FullHD frame in seconds on two shared cores; every wait ends as soon as the
// awaited thing shows.
constexpr auto kWindowTimeout = 60s;
constexpr auto kFirstFrameTimeout = 180s;
constexpr auto kClickTimeout = 120s;
constexpr auto kLineTimeout = 120s;
constexpr auto kExitTimeout = 120s;
// "Morvelle start" to "UI-knoppen ...", and the audio line.
constexpr std::size_t kBannerAndAudioLines = 6;

constexpr double kRecordingSeconds = 8.0;
// As in the acceptance test: the first frame reaches a recording 0.35 s after its start plus the
// read-back's latency, and the sound is trimmed to it.
constexpr double kStartAllowance = 2.5;
constexpr double kStreamSpread = 0.3;
constexpr double kMinPeakDb = -12.0;

const test::Rgb kBarStroke{80, 140, 220};
const test::Rgb kNoticeText{255, 236, 170};
constexpr int kTextTolerance = 2;

// The notice's text in its own colour, on the notice's darkened ground: most of its place darker
// than any visual shows through the ground. The ground keeps a third of the light behind it,
// blended in linear light, so even a white picture comes through at about 156.
bool notice_shown(const RgbaImage& shot, const TracedItem& notice) {
  constexpr int kInset = 8; // the rounded corners
  constexpr int kGroundMax = 160;
  const test::PixelRect area = test::pixels_of(notice);
  const test::PixelRect inner{area.x0 + kInset, area.y0 + kInset, area.x1 - kInset, area.y1 - kInset};
  int dark = 0, all = 0;
  for (int y = inner.y0; y < inner.y1; ++y)
    for (int x = inner.x0; x < inner.x1; ++x, ++all) {
      const test::Rgb p = test::pixel(shot, x, y);
      if (std::max({p[0], p[1], p[2]}) <= kGroundMax) ++dark;
    }
  return all > 0 && dark * 2 > all && test::shows_colour(shot, area, kNoticeText, kTextTolerance);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Where the notice with `text` lies in the window, from the program's own GUI pass.
TracedItem notice_place(const std::string& text) {
  test::HeadlessGui gui;
  UiInputs in = test::startup_inputs();
  in.notice = text;
  gui.settle(in);
  const TracedItem* layer = gui.trace().layer(kNoticeLayer);
  if (!layer) throw std::runtime_error("the GUI pass drew no notice");
  return *layer;
}

class CrashRecovery : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_server_.ok()) << "Xvfb did not start";
    ASSERT_TRUE(pulse_.ok()) << pulse_.failure();
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    beat_ = std::make_unique<test::BeatPlayer>(pulse_, dir_.path());
  }

  test::EnvChanges desktop_env() const {
    test::EnvChanges env = pulse_.env();
    env["HOME"] = (dir_ / "home").string();
    env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    env["XDG_STATE_HOME"] = (dir_ / "state").string();
    env["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
    return env;
  }

  std::unique_ptr<test::ProgramDriver> launch() {
    auto program =
        std::make_unique<test::ProgramDriver>(kProgram, desktop_env(), dir_.path(), [this] { beat_->keep_playing(); });
    EXPECT_FALSE(program->find_window(kWindowTimeout).empty()) << "no window" << program->transcript();
    return program;
  }

  fs::path recordings() const { return dir_ / "home" / "Documents" / "Morvelle"; }

  std::optional<RgbaImage> wait_for_screen(test::ProgramDriver& program,
                                           const std::function<bool(const RgbaImage&)>& shows,
                                           std::chrono::milliseconds timeout) {
    return test::wait_for_screen(program, dir_.path(), kWindow, shows, timeout);
  }

  void pick_matrix(test::ProgramDriver& program, const test::GuiPlaces& places) {
    test::pick_matrix(program, places, dir_.path(), kClickTimeout);
  }

  test::TempDir dir_;
  test::XServer x_server_{kScreenWidth, kScreenHeight};
  test::PulseServer pulse_{{44100, 2, true}};
  std::unique_ptr<test::BeatPlayer> beat_;
};

TEST_F(CrashRecovery, ARecordingCutShortByAKillIsFinishedAtTheNextStart) {
  test::GuiPlaces places;
  ASSERT_NO_THROW(places = test::plan_gui_places());
  auto first = launch();
  ASSERT_TRUE(wait_for_screen(
      *first, [&](const RgbaImage& s) { return test::outline_shown(s, places.bar, kBarStroke); }, kFirstFrameTimeout))
      << "the control bar never showed" << first->transcript();
  // A folder without leftovers: the start-up says nothing beyond its banner and audio line, the
  // GPU line once the renderer is up and the encoder's line once its test encode is done.
  const auto start_lines = first->out_lines();
  const std::size_t banner_lines = start_lines.size();
  std::size_t other_lines = 0;
  for (const auto& line : start_lines)
    if (!line.starts_with("GPU: ") && !line.starts_with("Video-encoder: ")) ++other_lines;
  EXPECT_EQ(other_lines, kBannerAndAudioLines) << first->transcript();
  ASSERT_NO_FATAL_FAILURE(pick_matrix(*first, places));

  ASSERT_TRUE(first->key("r"));
  const auto started = first->wait_for_line("Opname gestart: ", banner_lines, kLineTimeout);
  ASSERT_TRUE(started) << first->transcript();
  const auto seen_start = Clock::now();
  std::smatch m;
  const std::string start_line = first->out_lines()[*started];
  ASSERT_TRUE(std::regex_search(start_line, m, std::regex("^Opname gestart: (.+\\.mp4) \\(")));
  const fs::path final_path = m[1].str();
  first->wait_until([&] { return seconds_since(seen_start) >= kRecordingSeconds; }, 60s);
  const double ran = seconds_since(seen_start);
  first->crash();
  // The encoder sees the end of its input and ends its file by itself.
  ASSERT_TRUE(test::eventually([&] { return first->group_processes().empty(); }, 60s))
      << "the encoder did not end" << first->transcript();
  const std::string first_transcript = first->transcript();
  first.reset();

  const fs::path stem = final_path.parent_path() / final_path.stem();
  const auto with = [&](const char* extension) { return fs::path(stem.string() + extension); };
  ASSERT_FALSE(fs::exists(final_path)) << first_transcript;
  for (const char* left : {".recording", ".video.mp4", ".audio.f32le"})
    ASSERT_TRUE(fs::exists(with(left))) << left << first_transcript;
  // Started again at once: nobody holds the set any more, so this session finishes it.
  auto second = launch();
  const auto recovered = second->wait_for_line("Opname hersteld: ", 0, kLineTimeout);
  ASSERT_TRUE(recovered) << second->transcript();
  const auto lines = second->out_lines();
  // The GPU line may come before or after it: the recovery runs beside the renderer's start.
  EXPECT_GE(*recovered, kBannerAndAudioLines) << "announced after the banner" << second->transcript();
  EXPECT_LE(*recovered, banner_lines) << second->transcript();
  std::smatch announced;
  ASSERT_TRUE(std::regex_match(lines[*recovered], announced,
                               std::regex("Opname hersteld: " + final_path.string() + " \\(([0-9]+\\.[0-9]) s\\)")))
      << lines[*recovered];
  const std::string seconds = announced[1];

  // The window says so too, above the control bar.
  const TracedItem notice = notice_place("Opname hersteld: " + final_path.filename().string() + " (" + seconds + " s)");
  EXPECT_TRUE(wait_for_screen(
      *second, [&](const RgbaImage& s) { return notice_shown(s, notice); }, kClickTimeout))
      << "no notice in the window" << second->transcript();

  const test::Playback playback = test::check_playback(final_path);
  ASSERT_TRUE(playback.playable()) << playback.report;
  ASSERT_TRUE(playback.has_audio) << playback.report;
  EXPECT_GE(playback.video_seconds, ran - kStartAllowance) << playback.report;
  EXPECT_LE(playback.video_seconds, ran + 0.5) << playback.report;
  EXPECT_NEAR(playback.audio_seconds, playback.video_seconds, kStreamSpread) << playback.report;
  EXPECT_NEAR(std::stod(seconds), playback.video_seconds, 0.1);
  const auto levels = test::measure_audio(final_path);
  ASSERT_TRUE(levels);
  EXPECT_GE(levels->max_db, kMinPeakDb) << "the beat is in it";
  std::cout << final_path.filename().string() << ": killed after " << ran << " s, recovered video "
            << playback.video_seconds << " s, sound " << playback.audio_seconds << " s\n";

  ASSERT_TRUE(second->key("Escape"));
  EXPECT_EQ(second->wait_for_exit(kExitTimeout), 0) << second->transcript();
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(recordings()))
    files.insert(entry.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>{final_path.filename().string()});
  EXPECT_EQ(second->err(), "") << second->transcript();
}

// Started as a background job of an interactive shell in a terminal (`build/morvelle &`): a
// recording is stopped and saved, and the terminal stops neither the program nor what it starts.
TEST_F(CrashRecovery, AProgramStartedAsABackgroundJobRecordsAndSaves) {
  test::GuiPlaces places;
  ASSERT_NO_THROW(places = test::plan_gui_places());
  // A pseudo-terminal with a job-control shell in it; the shell waits for its job.
  const std::string shell_line = "set -m; '" + kProgram.string() + "' & wait";
  test::ProgramDriver program("script", desktop_env(), dir_.path(), [this] { beat_->keep_playing(); },
                              {"-qfec", "bash --norc --noprofile -i -c \"" + shell_line + "\"", "/dev/null"});
  ASSERT_FALSE(program.find_window(kWindowTimeout).empty()) << "no window" << program.transcript();
  ASSERT_TRUE(wait_for_screen(
      program, [&](const RgbaImage& s) { return test::outline_shown(s, places.bar, kBarStroke); }, kFirstFrameTimeout))
      << "the control bar never showed" << program.transcript();
  ASSERT_NO_FATAL_FAILURE(pick_matrix(program, places));

  ASSERT_TRUE(program.key("r"));
  const auto started = program.wait_for_line("Opname gestart: ", 0, kLineTimeout);
  ASSERT_TRUE(started) << program.transcript();
  std::smatch m;
  const std::string start_line = program.out_lines()[*started];
  ASSERT_TRUE(std::regex_search(start_line, m, std::regex("^Opname gestart: (.+\\.mp4) \\(")));
  const fs::path final_path = m[1].str();
  const fs::path video = final_path.parent_path() / (final_path.stem().string() + ".video.mp4");
  ASSERT_TRUE(program.wait_until([&] { return playable_video_seconds(video) >= 2.0; }, kLineTimeout))
      << program.transcript();
  ASSERT_TRUE(program.key("r"));
  ASSERT_TRUE(program.wait_for_line("Opname opgeslagen: ", *started, kLineTimeout)) << program.transcript();

  const test::Playback playback = test::check_playback(final_path);
  ASSERT_TRUE(playback.playable()) << playback.report;
  ASSERT_TRUE(playback.has_audio) << playback.report;
  EXPECT_GE(playback.video_seconds, 2.0) << playback.report;
  ASSERT_TRUE(program.key("Escape"));
  EXPECT_EQ(program.wait_for_exit(kExitTimeout), 0) << program.transcript();
}

// What `program`'s own process is (its group's leader), for tools that pick its window.
std::string program_pid(const test::ProgramDriver& program) {
  for (const std::string& entry : program.group_processes())
    if (entry.find(" morvelle") != std::string::npos) return entry.substr(0, entry.find(' '));
  return {};
}

// Presses `key` in the window of the process `pid` (two windows share the program's title).
bool key_in_window_of(const std::string& pid, const std::string& key) {
  const std::string found =
      test::run_child("xdotool", {"search", "--onlyvisible", "--pid", pid, "--name", "^Morvelle$"}, {}, 30s).out;
  const std::string window = found.substr(0, found.find('\n'));
  return !window.empty() && test::run_child("xdotool", {"key", "--window", window, key}, {}, 30s).exit_code == 0;
}

// Double-clicked twice: two instances start together on one folder holding a set a crash left.
// Exactly one of them finishes it, the other says nothing about it, and the result plays whole
// with its sound.
TEST_F(CrashRecovery, TwoInstancesStartedTogetherFinishALeftoverOnce) {
  constexpr int kLeftoverSeconds = 30;
  fs::create_directories(recordings());
  const fs::path stem = recordings() / "morvelle_2026-01-02_03-04-05";
  const auto with = [&](const char* extension) { return fs::path(stem.string() + extension); };
  // What the encoder and the sound tap leave: a fragmented video and raw sound, with the note.
  const auto made = test::run_child(
      "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=60",
                 "-t", std::to_string(kLeftoverSeconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "120",
                 "-movflags", "+frag_keyframe+empty_moov+default_base_moof", with(".video.mp4").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto sound =
      test::run_child("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000", "-ac", "2", "-t",
                                 std::to_string(kLeftoverSeconds), "-f", "f32le", with(".audio.f32le").string()});
  ASSERT_EQ(sound.exit_code, 0) << sound.err;
  {
    std::ofstream note(with(".recording"), std::ios::binary);
    note << "morvelle-recording 1\nsample_rate=48000\nchannels=2\nfps=60\naudio_skip_ns=0\n";
  }
  const fs::path final_path = with(".mp4");

  std::vector<std::unique_ptr<test::ProgramDriver>> instances;
  for (int i = 0; i < 2; ++i)
    instances.push_back(
        std::make_unique<test::ProgramDriver>(kProgram, desktop_env(), dir_.path(), [this] { beat_->keep_playing(); }));
  for (auto& instance : instances)
    ASSERT_FALSE(instance->find_window(kWindowTimeout).empty()) << "no window" << instance->transcript();
  ASSERT_TRUE(instances[0]->wait_until(
      [&] {
        return std::any_of(instances.begin(), instances.end(),
                           [](const auto& i) { return i->line_starting("Opname hersteld: ").has_value(); });
      },
      kLineTimeout))
      << instances[0]->transcript() << instances[1]->transcript();
  // Both end the usual way; an instance ends only once its recovery is done. A window still
  // starting up may miss a key, so Esc is pressed until the program has ended. Each process is
  // noted first: a key sent as the other window closes may reach this one and end it early.
  std::vector<std::string> pids;
  for (auto& instance : instances) {
    pids.push_back(program_pid(*instance));
    ASSERT_FALSE(pids.back().empty()) << instance->transcript();
  }
  int announced = 0;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    auto& instance = instances[i];
    const std::string& pid = pids[i];
    instance->wait_until(
        [&] {
          (void)key_in_window_of(pid, "Escape");
          return false;
        },
        kExitTimeout);
    EXPECT_EQ(instance->wait_for_exit(kExitTimeout), 0) << instance->transcript();
    const auto lines = instance->out_lines();
    announced += static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("Opname hersteld: "); }));
    EXPECT_EQ(instance->err().find("niet hersteld"), std::string::npos) << instance->transcript();
  }
  EXPECT_EQ(announced, 1);

  const test::Playback playback = test::check_playback(final_path);
  ASSERT_TRUE(playback.playable()) << playback.report;
  ASSERT_TRUE(playback.has_audio) << playback.report;
  EXPECT_NEAR(playback.video_seconds, kLeftoverSeconds, 0.1) << playback.report;
  EXPECT_NEAR(playback.audio_seconds, kLeftoverSeconds, kStreamSpread) << playback.report;
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(recordings()))
    files.insert(entry.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>{final_path.filename().string()});
}

} // namespace
} // namespace morvelle
