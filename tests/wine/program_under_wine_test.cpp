#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <regex>
#include <sstream>

#include "acceptance/gui_places.hpp"
#include "acceptance/media_probe.hpp"
#include "acceptance/program_driver.hpp"
#include "acceptance/screen_check.hpp"
#include "recorder/mp4_video.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"
#include "wine_prefix.hpp"

// The packaged Windows program as a user starts it on a PC without Microsoft's C++ runtime, under
// Wine on a private X server, with Vulkan on lavapipe through Wine and a private sound server.
namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const test::Rgb kBarStroke{80, 140, 220};
constexpr int kWindowWidth = 1280, kWindowHeight = 720;
// A FullHD fractal frame takes about a second here, the first one (shaders compiled) far longer.
constexpr auto kWindowTimeout = 120s;
constexpr auto kFirstFrameTimeout = 300s;
constexpr auto kLineTimeout = 120s;
constexpr auto kFinishTimeout = 300s;
constexpr auto kExitTimeout = 180s;
constexpr auto kFirstFragmentTimeout = 300s;

// The packaged folder copied beside the one system DLL Wine 8 lacks, started in the tests' prefix
// with a private X server and sound server, shown up to its control bar; then it records.
class ProgramUnderWine : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path dist = test::windows_build_dir() / "dist" / "Morvelle";
    const fs::path prng = test::windows_build_dir() / "test-fixtures" / "bcryptprimitives.dll";
    ASSERT_TRUE(fs::exists(dist / "morvelle.exe")) << dist << ": run tools/package-windows.sh first";
    ASSERT_TRUE(fs::exists(prng)) << prng << ": run tools/build-windows.sh first";
    ASSERT_FALSE(fs::exists(dist / prng.filename())) << "the test-only DLL must never be in the packaged folder";
    // A copy of the packaged folder, plus the one system DLL Wine 8 lacks and every Windows 10 has.
    app_ = dir_ / "Morvelle";
    fs::copy(dist, app_, fs::copy_options::recursive);
    fs::copy_file(prng, app_ / prng.filename());

    ASSERT_TRUE(prefix_.ok()) << prefix_.failure();
    recordings_ = prefix_.profile() / "Documents" / "Morvelle";
    fs::remove_all(recordings_);
    fs::remove_all(session_log().parent_path());
    windows_recordings_ = "C:\\users\\" + prefix_.profile().filename().string() + "\\Documents\\Morvelle";
    ASSERT_TRUE(x_server_.ok()) << "Xvfb did not start";
    ASSERT_TRUE(pulse_.ok()) << pulse_.failure();
    ASSERT_NO_THROW(places_ = test::plan_gui_places());

    test::EnvChanges env = prefix_.env();
    for (const auto& [name, value] : pulse_.env())
      env[name] = value;
    program_ = std::make_unique<test::ProgramDriver>("wine", env, dir_.path(), std::function<void()>{},
                                                     std::vector<std::string>{(app_ / "morvelle.exe").string()});
    ASSERT_FALSE(program_->find_window(kWindowTimeout).empty()) << "no window" << program_->transcript();
  }

  // Waits until the control bar shows in the window.
  void wait_for_bar() {
    std::optional<RgbaImage> shot;
    const bool bar_shown = program_->wait_until(
        [&] {
          shot = test::screenshot(program_->window(), dir_.path());
          return shot && shot->width == kWindowWidth && shot->height == kWindowHeight &&
                 test::outline_shown(*shot, places_.bar, kBarStroke);
        },
        kFirstFrameTimeout);
    ASSERT_TRUE(bar_shown) << "the control bar never showed" << program_->transcript();
  }

  struct Recording {
    std::size_t start_line = 0;
    std::string windows_path; // as the program names it
    fs::path path;
    double fragment_seconds = 0.0; // the video the encoder had written when it was stopped
  };

  // Starts a FullHD recording with R and waits until its encoder has written a first complete
  // fragment (under load the first recorded frame can take minutes to come back from the GPU).
  void record(std::size_t from_line, Recording& recording) {
    ASSERT_TRUE(program_->key("r"));
    const auto started = program_->wait_for_line("Opname gestart: ", from_line, kLineTimeout);
    ASSERT_TRUE(started) << program_->transcript();
    std::smatch m;
    const std::string start_line = program_->out_lines()[*started];
    ASSERT_TRUE(std::regex_match(
        start_line, m,
        std::regex(R"(Opname gestart: (.+\\(morvelle_[-_0-9]+\.mp4)) \(1920x1080 @ 60 fps, audio 48000 Hz / 2 ch\))")))
        << start_line;
    EXPECT_EQ(m[1].str(), windows_recordings_ + "\\" + m[2].str());
    recording.start_line = *started;
    recording.windows_path = m[1].str();
    recording.path = recordings_ / m[2].str();
    const fs::path intermediate = fs::path(recording.path).replace_extension(".video.mp4");
    const bool encoding = program_->wait_until(
        [&] {
          const auto video = probe_mp4_video(intermediate);
          recording.fragment_seconds = video ? video->seconds : 0.0;
          return recording.fragment_seconds > 0.0;
        },
        kFirstFragmentTimeout);
    ASSERT_TRUE(encoding) << intermediate << ": no complete video fragment" << program_->transcript();
  }

  // The saved recording: FullHD H.264 holding at least the fragment seen while recording (how many
  // frames the bundled encoder takes in depends on how fast it runs under Wine beside the software
  // renderer), and no sound, since Wine 8 has no loopback capture.
  void expect_saved(const Recording& recording) {
    const test::MediaInfo info = test::probe_media(recording.path);
    ASSERT_TRUE(info.video) << recording.path << ": " << info.report << program_->transcript();
    EXPECT_EQ(info.video->codec, "h264");
    EXPECT_EQ(info.video->width, 1920);
    EXPECT_EQ(info.video->height, 1080);
    EXPECT_GE(info.video->duration, recording.fragment_seconds - 0.05) << info.report;
    EXPECT_FALSE(info.audio) << "no sound was captured, so the file has none";
    std::cout << recording.path.filename().string() << ": video " << info.video->duration << " s\n";
  }

  // %LOCALAPPDATA%\Morvelle\morvelle.log in the prefix.
  fs::path session_log() const { return prefix_.profile() / "AppData" / "Local" / "Morvelle" / "morvelle.log"; }

  test::TempDir dir_;
  fs::path app_;
  test::WinePrefix prefix_;
  fs::path recordings_;
  std::string windows_recordings_;
  test::XServer x_server_{1600, 900};
  test::PulseServer pulse_;
  test::GuiPlaces places_;
  std::unique_ptr<test::ProgramDriver> program_;
};

// Banner, window, control bar, one FullHD recording through the bundled ffmpeg.exe, Esc.
TEST_F(ProgramUnderWine, ShowsItsWindowRecordsFullHdAndQuitsClean) {
  test::ProgramDriver& program = *program_;
  const std::vector<std::string> banner{
      "Morvelle start",
      "FFmpeg: " + test::windows_path(app_ / "resources" / "ffmpeg" / "ffmpeg.exe"),
      "Opnames: " + windows_recordings_,
      "Toetsen: R = record, K = resolutie, V = TikTok 9:16, F = fullscreen, Esc = afsluiten",
      "UI-knoppen onderaan worden NIET meegenomen in de opname.",
  };
  const auto lines = program.out_lines();
  ASSERT_GE(lines.size(), banner.size()) << program.transcript();
  for (std::size_t i = 0; i < banner.size(); ++i)
    EXPECT_EQ(lines[i], banner[i]);
  // Wine 8 has no loopback capture: the program says so and runs on without sound.
  EXPECT_TRUE(
      program.err().starts_with("Audio uitgeschakeld - wrong endpoint type for loopback (HRESULT 0x88890003)\n"))
      << program.transcript();
  ASSERT_NO_FATAL_FAILURE(wait_for_bar());

  Recording recording;
  ASSERT_NO_FATAL_FAILURE(record(banner.size(), recording));
  ASSERT_TRUE(program.key("r"));
  const auto saved = program.wait_for_line("Opname opgeslagen: ", recording.start_line + 1, kFinishTimeout);
  ASSERT_TRUE(saved) << program.transcript();
  EXPECT_EQ(program.out_lines()[*saved], "Opname opgeslagen: " + recording.windows_path);
  expect_saved(recording);

  ASSERT_TRUE(program.key("Escape"));
  EXPECT_EQ(program.wait_for_exit(kExitTimeout), 0) << program.transcript();
  // Standard error holds what follows from having no sound, and nothing else: no font fallback
  // (the Segoe UI stand-in was used), no writer or mux failure.
  std::string unexpected;
  std::istringstream err(program.err());
  for (std::string line; std::getline(err, line);)
    if (!line.starts_with("Audio uitgeschakeld - ") && !line.starts_with("Geen audio-samples opgeslagen (") &&
        !line.starts_with("Opname stabilisatie: "))
      unexpected += line + "\n";
  EXPECT_EQ(unexpected, "");
  EXPECT_TRUE(prefix_.wait_until_idle(60s)) << "Wine processes left behind";
  EXPECT_TRUE(program.group_processes().empty()) << "processes left behind";
}

// Logging off during a recording, as Wine imitates it: the end of the session is asked, then
// announced, then every process is ended. The program answers the announcement only once the
// recording is saved, so nothing is left for the next start to recover.
TEST_F(ProgramUnderWine, LoggingOffDuringARecordingSavesItFirst) {
  test::ProgramDriver& program = *program_;
  ASSERT_NO_FATAL_FAILURE(wait_for_bar());
  Recording recording;
  ASSERT_NO_FATAL_FAILURE(record(0, recording));

  const test::ChildResult logoff =
      test::run_child("wineboot", {"--end-session", "--kill"}, prefix_.env(), kFinishTimeout);
  EXPECT_FALSE(logoff.timed_out) << logoff.err;
  // Ended by Wine once it has answered (a killed process, so no exit status of its own).
  (void)program.wait_for_exit(kExitTimeout);
  EXPECT_TRUE(prefix_.wait_until_idle(60s)) << "Wine processes left behind";
  EXPECT_TRUE(program.group_processes().empty()) << "processes left behind" << program.transcript();

  expect_saved(recording);
  const std::string log = fs::exists(session_log()) ? test::read_file(session_log()) : std::string();
  EXPECT_NE(log.find(" Opname opgeslagen: " + recording.windows_path + "\n"), std::string::npos) << log;
  // Only the result is left: no intermediate file, no note for a recovery, no lock.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(recordings_))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{recording.path.filename().string()});
}

} // namespace
} // namespace morvelle
