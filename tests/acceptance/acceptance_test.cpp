#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "beat_player.hpp"
#include "core/catalogue.hpp"
#include "gui_places.hpp"
#include "media_probe.hpp"
#include "program_driver.hpp"
#include "renderer/letterbox.hpp"
#include "screen_check.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

// The whole program as a user runs it: a real X server, lavapipe, a sound server whose default
// output is a null sink with a beat playing into it, and the real ffmpeg; driven only through
// key presses and pointer clicks, checked only through what a user can see: the console, the
// window's pixels and the files in the recordings folder.
namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kProgram = fs::path(MORVELLE_BINARY_DIR) / "morvelle";

// A sink format other than the 48000 Hz / 2 ch the program assumes without capture, so the
// start line shows the values really came from the sink.
constexpr std::uint32_t kSinkRate = 44100;
constexpr std::uint16_t kSinkChannels = 2;
constexpr int kScreenWidth = 1600, kScreenHeight = 900;
constexpr PixelSize kWindow{1280, 720};

// Lavapipe on two shared cores draws a FullHD fractal frame in seconds, and a click needs two
// frames (press, then release), so every wait is generous; all of them end as soon as the
// awaited thing shows.
constexpr auto kWindowTimeout = 60s;
constexpr auto kFirstFrameTimeout = 180s;
constexpr auto kClickTimeout = 120s;
constexpr auto kStartTimeout = 60s;
constexpr auto kFinishTimeout = 180s;
constexpr auto kExitTimeout = 120s;

constexpr double kLongRecording = 4.0;  // seconds
constexpr double kShortRecording = 2.0; // seconds
// Video and sound of one recording end up this close in length.
constexpr double kStreamSpread = 0.3;
// The first frame reaches the recording 0.35 s after its start plus the read-back's latency of a
// few frames; the sound is trimmed to the same start. So both streams may lack this much of the
// time between the start line and the stop request.
constexpr double kStartAllowance = 2.5;

// The loudest burst of the beat is 0.8 of full scale (about -2 dB); silence would be far below.
constexpr double kMinPeakDb = -12.0;
constexpr double kMinMeanDb = -40.0;

const test::Rgb kBarStroke{80, 140, 220};
const test::Rgb kMatrixStroke{0, 180, 80};
const test::Rgb kStopText{255, 90, 90};
// Exact colours of fully covered glyph pixels; a little slack for the surface's rounding.
constexpr int kTextTolerance = 2;

// Pixels of the window that a few-pixel margin keeps clear of a layer's antialiased edge.
test::PixelRect grown(test::PixelRect r, int by) { return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by}; }

std::string join(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines)
    all += line + "\n";
  return all;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Recording {
  fs::path path;
  Clock::time_point seen_start; // when the start line showed
  double min_running = 0.0;     // from the start line to the stop request
  double max_running = 0.0;     // from the start line to the saved line
};

class Acceptance : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_server_.ok()) << "Xvfb did not start";
    ASSERT_TRUE(pulse_.ok()) << pulse_.failure();
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }

  // What a desktop session hands the program.
  test::EnvChanges desktop_env() const {
    test::EnvChanges env = pulse_.env();
    env["HOME"] = (dir_ / "home").string();
    env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    env["XDG_STATE_HOME"] = (dir_ / "state").string();
    env["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
    return env;
  }

  // Starts the program with the beat playing.
  void launch() {
    ASSERT_NO_THROW(places_ = test::plan_gui_places());
    beat_ = std::make_unique<test::BeatPlayer>(pulse_, dir_.path());
    program_ =
        std::make_unique<test::ProgramDriver>(kProgram, desktop_env(), dir_.path(), [this] { beat_->keep_playing(); });
  }

  fs::path recordings() const { return dir_ / "home" / "Documents" / "Morvelle"; }

  // Polls screenshots of the window until `shows` holds for one; that screenshot.
  template <typename Pred> std::optional<RgbaImage> wait_for_screen(Pred shows, std::chrono::milliseconds timeout) {
    std::optional<RgbaImage> shot;
    const bool shown = program_->wait_until(
        [&] {
          shot = test::screenshot(program_->window(), dir_.path());
          return shot && shot->width == kWindow.width && shot->height == kWindow.height && shows(*shot);
        },
        timeout);
    if (!shown) shot.reset();
    return shot;
  }

  bool click(const TracedItem& item) {
    return program_->click(static_cast<int>((item.min.x + item.max.x) / 2),
                           static_cast<int>((item.min.y + item.max.y) / 2));
  }

  // Does `act` and expects the start line of a recording of `size` with the sink's format.
  Recording start_recording(const std::function<bool()>& act, PixelSize size) {
    Recording rec;
    EXPECT_TRUE(act());
    const auto line = program_->wait_for_line("Opname gestart: ", next_line_, kStartTimeout);
    if (!line) {
      ADD_FAILURE() << "no recording started" << program_->transcript();
      return rec;
    }
    rec.seen_start = Clock::now();
    next_line_ = *line + 1;
    const std::string text = program_->out_lines()[*line];
    std::smatch m;
    const std::string format = " \\(" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                               " @ 60 fps, audio " + std::to_string(kSinkRate) + " Hz / " +
                               std::to_string(kSinkChannels) + " ch\\)";
    if (!std::regex_match(text, m, std::regex("Opname gestart: (.+)" + format))) {
      ADD_FAILURE() << "start line: " << text;
      return rec;
    }
    rec.path = m[1].str();
    EXPECT_EQ(rec.path.parent_path(), recordings());
    EXPECT_TRUE(
        std::regex_match(rec.path.filename().string(), std::regex(R"(morvelle_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d.*\.mp4)")))
        << rec.path;
    return rec;
  }

  // Lets the recording run `seconds` (with the beat going on), then does `act` and expects the
  // line of `preceding` (if any) and then the saved line with the recording's path.
  void stop_recording(Recording& rec, double seconds, const std::function<bool()>& act,
                      const std::string& preceding = {}) {
    program_->wait_until([&] { return seconds_since(rec.seen_start) >= seconds; }, 60s);
    rec.min_running = seconds_since(rec.seen_start);
    EXPECT_TRUE(act());
    if (!preceding.empty()) {
      const auto line = program_->wait_for_line(preceding, next_line_, kStartTimeout);
      ASSERT_TRUE(line) << "missing \"" << preceding << "\"" << program_->transcript();
      next_line_ = *line + 1;
      EXPECT_EQ(program_->out_lines()[*line], preceding);
    }
    const auto saved = program_->wait_for_line("Opname opgeslagen: ", next_line_, kFinishTimeout);
    ASSERT_TRUE(saved) << "recording not saved" << program_->transcript();
    rec.max_running = seconds_since(rec.seen_start);
    if (!preceding.empty()) EXPECT_EQ(*saved, next_line_) << "saved line right after \"" << preceding << "\"";
    next_line_ = *saved + 1;
    EXPECT_EQ(program_->out_lines()[*saved], "Opname opgeslagen: " + rec.path.string());
  }

  // H.264 of the recording's size, tagged BT.709, with AAC sound, both as long as the recording ran, not silent.
  void check_file(const Recording& rec, PixelSize size) {
    ASSERT_TRUE(fs::is_regular_file(rec.path)) << rec.path;
    const test::MediaInfo info = test::probe_media(rec.path);
    ASSERT_TRUE(info.video && info.audio) << info.report;
    EXPECT_EQ(info.video->codec, "h264");
    EXPECT_EQ(info.video->width, static_cast<int>(size.width));
    EXPECT_EQ(info.video->height, static_cast<int>(size.height));
    EXPECT_EQ(info.video->colours, "yuv420p bt709 tv") << "4:2:0 tagged BT.709 at limited range";
    EXPECT_EQ(info.audio->codec, "aac");
    EXPECT_NEAR(info.video->duration, info.audio->duration, kStreamSpread) << info.report;
    for (const double duration : {info.video->duration, info.audio->duration}) {
      EXPECT_GE(duration, rec.min_running - kStartAllowance) << info.report;
      EXPECT_LE(duration, rec.max_running) << info.report;
    }
    const auto levels = test::measure_audio(rec.path);
    ASSERT_TRUE(levels) << "volumedetect failed on " << rec.path;
    EXPECT_GE(levels->max_db, kMinPeakDb);
    EXPECT_GE(levels->mean_db, kMinMeanDb);
    std::cout << rec.path.filename().string() << ": video " << info.video->duration << " s, audio "
              << info.audio->duration << " s, ran " << rec.min_running << " to " << rec.max_running << " s, peak "
              << levels->max_db << " dB, mean " << levels->mean_db << " dB\n";
  }

  test::TempDir dir_;
  test::XServer x_server_{kScreenWidth, kScreenHeight};
  test::PulseServer pulse_{{kSinkRate, kSinkChannels, true}};
  test::GuiPlaces places_;
  std::unique_ptr<test::BeatPlayer> beat_;
  std::unique_ptr<test::ProgramDriver> program_;
  std::size_t next_line_ = 0;
};

TEST_F(Acceptance, RecordsWithSoundSwitchesSizesAndQuitsClean) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // Start-up: banner and audio line in order, then the window with its first frame.
  ASSERT_FALSE(program_->find_window(kWindowTimeout).empty()) << "no window" << program_->transcript();
  ASSERT_TRUE(program_->wait_for_line("Audio: ", 0, kStartTimeout)) << program_->transcript();
  const std::vector<std::string> banner{
      "Morvelle start",
      "FFmpeg: ffmpeg",
      "Opnames: " + recordings().string(),
      "Toetsen: R = record, K = resolutie, V = TikTok 9:16, F = fullscreen, Esc = afsluiten",
      "UI-knoppen onderaan worden NIET meegenomen in de opname.",
      "Audio: PulseAudio loopback actief (systeem-audio).",
  };
  const auto lines = program_->out_lines();
  ASSERT_GE(lines.size(), banner.size());
  EXPECT_EQ(join({lines.begin(), lines.begin() + static_cast<long>(banner.size())}), join(banner));
  next_line_ = banner.size();

  ASSERT_TRUE(wait_for_screen([&](const RgbaImage& s) { return test::outline_shown(s, places_.bar, kBarStroke); },
                              kFirstFrameTimeout))
      << "the control bar never showed" << program_->transcript();

  // Visual button, 2026, Matrix, Start dive: each column opens from the click before.
  const struct {
    const TracedItem& target;
    const TracedItem& opens;
  } menu_steps[] = {{places_.visual_button, places_.years_column},
                    {places_.year_2026, places_.groups_column},
                    {places_.matrix_group, places_.cards_column}};
  for (const auto& step : menu_steps) {
    ASSERT_TRUE(click(step.target));
    ASSERT_TRUE(wait_for_screen([&](const RgbaImage& s) { return test::outline_shown(s, step.opens, kBarStroke); },
                                kClickTimeout))
        << "clicking \"" << step.target.text << "\" did not open the next menu column" << program_->transcript();
  }
  ASSERT_TRUE(click(places_.start_dive));
  ASSERT_TRUE(wait_for_screen(
      [&](const RgbaImage& s) {
        return test::outline_shown(s, places_.matrix_controls, kMatrixStroke) &&
               !test::outline_shown(s, places_.years_column, kBarStroke);
      },
      kClickTimeout))
      << "Start dive did not switch to the matrix and close the menu" << program_->transcript();
  // The pointer leaves the controls, so no tooltip covers the picture or the black bars.
  ASSERT_TRUE(program_->point_at(static_cast<int>(kWindow.width) / 2, static_cast<int>(kWindow.height) / 3));

  // R starts and R stops a FullHD recording.
  const auto key = [&](const char* name) { return [this, name] { return program_->key(name); }; };
  constexpr PixelSize kFullHd{1920, 1080};
  Recording first = start_recording(key("r"), kFullHd);
  ASSERT_FALSE(first.path.empty());
  ASSERT_NO_FATAL_FAILURE(stop_recording(first, kLongRecording, key("r")));
  ASSERT_NO_FATAL_FAILURE(check_file(first, kFullHd));

  // K during a recording ends it, keeping its size.
  Recording second = start_recording(key("r"), kFullHd);
  ASSERT_FALSE(second.path.empty());
  ASSERT_NO_FATAL_FAILURE(stop_recording(second, kShortRecording, key("k"),
                                         "Resolutie gewijzigd - opname gestopt om afmetingen te bewaren."));
  ASSERT_NO_FATAL_FAILURE(check_file(second, kFullHd));

  // V: portrait, shown between black bars.
  const BlitUniforms box = letterbox_rect(kWindow, resolution_size(RenderResolution::TikTok));
  const int left = static_cast<int>(std::lround((box.viewport[0] + 1.0f) / 2.0f * kWindow.width));
  const int right = static_cast<int>(std::lround((box.viewport[2] + 1.0f) / 2.0f * kWindow.width));
  // The status line grows with its texts, so its whole band of the left bar is left out.
  const test::PixelRect status = grown(test::pixels_of(places_.status_line), 3);
  const std::vector<test::PixelRect> controls{grown(test::pixels_of(places_.bar), 3),
                                              {0, 0, left, status.y1},
                                              grown(test::pixels_of(places_.version_tag), 3),
                                              grown(test::pixels_of(places_.matrix_controls), 3)};
  const test::PixelRect left_bar{0, 0, left - 1, static_cast<int>(kWindow.height)};
  const test::PixelRect right_bar{right + 1, 0, static_cast<int>(kWindow.width), static_cast<int>(kWindow.height)};
  const test::PixelRect picture{left + 1, 0, right - 1, static_cast<int>(kWindow.height)};
  const auto portrait_shown = [&](const RgbaImage& s) {
    return test::non_black_pixels(s, left_bar, controls) == 0 && test::non_black_pixels(s, right_bar, controls) == 0 &&
           test::non_black_pixels(s, picture, controls) > (picture.x1 - picture.x0) * (picture.y1 - picture.y0) / 2;
  };
  ASSERT_TRUE(program_->key("v"));
  ASSERT_TRUE(wait_for_screen(portrait_shown, kClickTimeout))
      << "no 9:16 picture between black bars" << program_->transcript();

  // The bar's record button starts a 1080x1920 recording and stops it again.
  constexpr PixelSize kPortrait{1080, 1920};
  Recording third = start_recording([&] { return click(places_.record_button); }, kPortrait);
  ASSERT_FALSE(third.path.empty());
  const auto shot = wait_for_screen(
      [&](const RgbaImage& s) {
        return test::shows_colour(s, test::pixels_of(places_.record_button), kStopText, kTextTolerance);
      },
      kClickTimeout);
  ASSERT_TRUE(shot) << "the record button never read \"■ Stop opname\"" << program_->transcript();
  EXPECT_TRUE(portrait_shown(*shot)) << "black bars left and right";
  EXPECT_TRUE(test::outline_shown(*shot, places_.bar, kBarStroke)) << "control bar in the window";
  ASSERT_NO_FATAL_FAILURE(stop_recording(third, kLongRecording, [&] { return click(places_.record_button); }));
  ASSERT_NO_FATAL_FAILURE(check_file(third, kPortrait));

  // Where the bar covers the picture in the window, the recorded picture has none of its blue.
  const test::PixelRect bar = test::pixels_of(places_.bar);
  const test::PixelRect bar_on_picture{std::max(bar.x0, left), bar.y0, std::min(bar.x1, right), bar.y1};
  const auto frame = test::video_frame(third.path, 1.0, right - left, static_cast<int>(kWindow.height), dir_.path());
  ASSERT_TRUE(frame) << "no frame from " << third.path;
  const test::PixelRect same_place{bar_on_picture.x0 - left, bar_on_picture.y0, bar_on_picture.x1 - left,
                                   bar_on_picture.y1};
  EXPECT_GT(test::bluish_pixels(*shot, bar_on_picture), (bar_on_picture.x1 - bar_on_picture.x0) * 2)
      << "the window shows the bar over the picture";
  EXPECT_EQ(test::bluish_pixels(*frame, same_place), 0) << "the recording shows the bar";
  EXPECT_GT(test::non_black_pixels(*frame, {0, 0, static_cast<int>(frame->width), static_cast<int>(frame->height)}),
            static_cast<int>(frame->width * frame->height / 2))
      << "the recorded frame shows the visual";

  // Esc during a recording saves it, then ends the program with status 0 and nothing of it left
  // running.
  Recording last = start_recording(key("r"), kPortrait);
  ASSERT_FALSE(last.path.empty());
  ASSERT_NO_FATAL_FAILURE(stop_recording(last, kShortRecording, key("Escape")));
  EXPECT_EQ(program_->wait_for_exit(kExitTimeout), 0) << program_->transcript();
  EXPECT_EQ(join(program_->group_processes()), "") << "processes left behind";
  ASSERT_NO_FATAL_FAILURE(check_file(last, kPortrait));

  // The recordings folder holds the four recordings and nothing else.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(recordings()))
    files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{first.path.filename().string(), second.path.filename().string(),
                                          third.path.filename().string(), last.path.filename().string()}));

  // Standard error carries only the writer's notes on repeated frames.
  std::string unexpected;
  std::istringstream err(program_->err());
  for (std::string line; std::getline(err, line);)
    if (!line.starts_with("Opname stabilisatie: ")) unexpected += line + "\n";
  EXPECT_EQ(unexpected, "");
}

// "Sluiten" during a recording: the recording is saved whole, then the program ends at once with
// status 0 and leaves nothing running.
TEST_F(Acceptance, CloseButtonSavesTheRecordingAndEnds) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_FALSE(program_->find_window(kWindowTimeout).empty()) << "no window" << program_->transcript();
  next_line_ = 0;
  ASSERT_TRUE(wait_for_screen([&](const RgbaImage& s) { return test::outline_shown(s, places_.bar, kBarStroke); },
                              kFirstFrameTimeout))
      << "the control bar never showed" << program_->transcript();
  constexpr PixelSize kFullHd{1920, 1080};
  Recording rec = start_recording([this] { return program_->key("r"); }, kFullHd);
  ASSERT_FALSE(rec.path.empty());
  ASSERT_NO_FATAL_FAILURE(stop_recording(rec, kShortRecording, [&] { return click(places_.close_button); }));
  EXPECT_EQ(program_->wait_for_exit(kExitTimeout), 0) << program_->transcript();
  EXPECT_EQ(join(program_->group_processes()), "") << "processes left behind";
  ASSERT_NO_FATAL_FAILURE(check_file(rec, kFullHd));
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(recordings()))
    files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{rec.path.filename().string()}));
}

// With no encoder anywhere, on the same desktop, the program opens no window, leaves the log
// entry and exits with status 1.
TEST_F(Acceptance, NoEncoderLeavesLogEntryAndExits) {
  fs::create_directories(dir_ / "empty-path");
  test::EnvChanges env = desktop_env();
  env["PATH"] = (dir_ / "empty-path").string();
  test::ProgramDriver program(kProgram, env, dir_.path(), {});
  EXPECT_EQ(program.wait_for_exit(kExitTimeout), 1) << program.transcript();
  EXPECT_EQ(program.out(), "");
  const std::string log = test::read_file(dir_ / "config" / "Morvelle" / "startup-error.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\nFFmpeg ontbreekt\. [^\n]+\n)")))
      << log;
  EXPECT_EQ(program.err(), log + "\n");
  EXPECT_EQ(join(program.group_processes()), "");
}

} // namespace
} // namespace morvelle
