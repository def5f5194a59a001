#include <gtest/gtest.h>

#include <iostream>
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
// Wine on a private X server, with Vulkan on lavapipe through Wine and a private sound server:
// banner, window, control bar, one FullHD recording through the bundled ffmpeg.exe, Esc.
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
// Under load the first recorded frame can take minutes to come back from the GPU under Wine; the
// recording is stopped once the encoder has written its first complete fragment.
constexpr auto kFirstFragmentTimeout = 300s;

TEST(ProgramUnderWine, ShowsItsWindowRecordsFullHdAndQuitsClean) {
  const fs::path dist = test::windows_build_dir() / "dist" / "Morvelle";
  const fs::path prng = test::windows_build_dir() / "test-fixtures" / "bcryptprimitives.dll";
  ASSERT_TRUE(fs::exists(dist / "morvelle.exe")) << dist << ": run tools/package-windows.sh first";
  ASSERT_TRUE(fs::exists(prng)) << prng << ": run tools/build-windows.sh first";
  ASSERT_FALSE(fs::exists(dist / prng.filename())) << "the test-only DLL must never be in the packaged folder";

  // A copy of the packaged folder, plus the one system DLL Wine 8 lacks and every Windows 10 has.
  test::TempDir dir;
  const fs::path app = dir / "Morvelle";
  fs::copy(dist, app, fs::copy_options::recursive);
  fs::copy_file(prng, app / prng.filename());

  test::WinePrefix prefix;
  ASSERT_TRUE(prefix.ok()) << prefix.failure();
  const fs::path recordings = prefix.profile() / "Documents" / "Morvelle";
  fs::remove_all(recordings);
  test::XServer x_server(1600, 900);
  ASSERT_TRUE(x_server.ok()) << "Xvfb did not start";
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.failure();
  test::GuiPlaces places;
  ASSERT_NO_THROW(places = test::plan_gui_places());

  test::EnvChanges env = prefix.env();
  for (const auto& [name, value] : pulse.env())
    env[name] = value;
  test::ProgramDriver program("wine", env, dir.path(), {}, {(app / "morvelle.exe").string()});

  ASSERT_FALSE(program.find_window(kWindowTimeout).empty()) << "no window" << program.transcript();
  const std::string windows_recordings = "C:\\users\\" + prefix.profile().filename().string() + "\\Documents\\Morvelle";
  const std::vector<std::string> banner{
      "Morvelle start",
      "FFmpeg: " + test::windows_path(app / "resources" / "ffmpeg" / "ffmpeg.exe"),
      "Opnames: " + windows_recordings,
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

  std::optional<RgbaImage> shot;
  const bool bar_shown = program.wait_until(
      [&] {
        shot = test::screenshot(program.window(), dir.path());
        return shot && shot->width == kWindowWidth && shot->height == kWindowHeight &&
               test::outline_shown(*shot, places.bar, kBarStroke);
      },
      kFirstFrameTimeout);
  ASSERT_TRUE(bar_shown) << "the control bar never showed" << program.transcript();

  ASSERT_TRUE(program.key("r"));
  const auto started = program.wait_for_line("Opname gestart: ", banner.size(), kLineTimeout);
  ASSERT_TRUE(started) << program.transcript();
  std::smatch m;
  const std::string start_line = program.out_lines()[*started];
  ASSERT_TRUE(std::regex_match(
      start_line, m,
      std::regex(R"(Opname gestart: (.+\\(morvelle_[-_0-9]+\.mp4)) \(1920x1080 @ 60 fps, audio 48000 Hz / 2 ch\))")))
      << start_line;
  EXPECT_EQ(m[1].str(), windows_recordings + "\\" + m[2].str());
  const fs::path recording = recordings / m[2].str();
  const fs::path intermediate = fs::path(recording).replace_extension(".video.mp4");
  double fragment_seconds = 0.0;
  const bool encoding = program.wait_until(
      [&] {
        const auto video = probe_mp4_video(intermediate);
        fragment_seconds = video ? video->seconds : 0.0;
        return fragment_seconds > 0.0;
      },
      kFirstFragmentTimeout);
  ASSERT_TRUE(encoding) << intermediate << ": no complete video fragment" << program.transcript();
  ASSERT_TRUE(program.key("r"));
  const auto saved = program.wait_for_line("Opname opgeslagen: ", *started + 1, kFinishTimeout);
  ASSERT_TRUE(saved) << program.transcript();
  EXPECT_EQ(program.out_lines()[*saved], "Opname opgeslagen: " + m[1].str());

  const test::MediaInfo info = test::probe_media(recording);
  ASSERT_TRUE(info.video) << recording << ": " << info.report << program.transcript();
  EXPECT_EQ(info.video->codec, "h264");
  EXPECT_EQ(info.video->width, 1920);
  EXPECT_EQ(info.video->height, 1080);
  // How many frames the bundled encoder takes in depends on how fast it runs under Wine beside
  // the software renderer; at least the fragment seen while recording must be there.
  EXPECT_GE(info.video->duration, fragment_seconds - 0.05) << info.report;
  EXPECT_FALSE(info.audio) << "no sound was captured, so the file has none";
  std::cout << recording.filename().string() << ": video " << info.video->duration << " s\n";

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
  EXPECT_TRUE(prefix.wait_until_idle(60s)) << "Wine processes left behind";
  EXPECT_TRUE(program.group_processes().empty()) << "processes left behind";
}

} // namespace
} // namespace morvelle
