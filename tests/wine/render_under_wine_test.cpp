#include <gtest/gtest.h>

#include <string>

#include "acceptance/media_probe.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"
#include "wine_prefix.hpp"

// The packaged Windows render tool under Wine, finding the package's ffmpeg.exe as the program
// does, with Vulkan on lavapipe through Wine: a two-second song rendered at a tiny size into a
// finished video.
namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSongTimeout = 60s;
// Under load the first frame can take minutes under Wine (shaders compiled).
constexpr auto kRenderTimeout = 600s;
constexpr double kSongSeconds = 2.0;
constexpr double kFrameSeconds = 1.0 / 60.0;

TEST(RenderUnderWine, RendersASongIntoAVideoWithItsSound) {
  const fs::path dist = test::windows_build_dir() / "dist" / "Morvelle";
  const fs::path prng = test::windows_build_dir() / "test-fixtures" / "bcryptprimitives.dll";
  ASSERT_TRUE(fs::exists(dist / "morvelle-render.exe") && fs::exists(dist / "resources" / "ffmpeg" / "ffmpeg.exe"))
      << dist << ": run tools/package-windows.sh";
  ASSERT_TRUE(fs::exists(prng)) << "run tools/build-windows.sh first";

  // The packaged folder, plus the one system DLL Wine 8 lacks.
  test::TempDir dir;
  const fs::path app = dir / "Morvelle";
  fs::copy(dist, app, fs::copy_options::recursive);
  fs::copy_file(prng, app / prng.filename());
  const fs::path tool = app / "morvelle-render.exe";
  // A name outside the ANSI code page: the arguments must reach the tool whole.
  const fs::path song = dir / "liedje van Zoë ♪.wav";
  const auto made = test::run_child("ffmpeg",
                                    {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=f=440:d=" + std::to_string(kSongSeconds), "-ac", "2", song.string()},
                                    {}, kSongTimeout);
  ASSERT_EQ(made.exit_code, 0) << made.err;

  test::WinePrefix prefix;
  ASSERT_TRUE(prefix.ok()) << prefix.failure();
  // winevulkan goes through the X11 driver.
  test::XServer x_server(640, 480);
  ASSERT_TRUE(x_server.ok()) << "Xvfb did not start";
  const fs::path output = dir / "video van Zoë.mp4";
  const auto run = test::run_child(
      "wine",
      {tool.string(), test::windows_path(song), "-o", test::windows_path(output), "--size", "64x36", "--seed", "7"},
      prefix.env(), std::chrono::duration_cast<std::chrono::seconds>(kRenderTimeout));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Seed: 7 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Render opgeslagen"), std::string::npos) << run.out;
  EXPECT_TRUE(prefix.wait_until_idle(kSongTimeout));

  const test::MediaInfo media = test::probe_media(output);
  ASSERT_TRUE(media.video && media.audio) << media.report;
  EXPECT_EQ(media.video->width, 64);
  EXPECT_EQ(media.video->height, 36);
  EXPECT_NEAR(media.video->duration, kSongSeconds, kFrameSeconds) << media.report;
  EXPECT_NEAR(media.audio->duration, kSongSeconds, kFrameSeconds) << media.report;
}

} // namespace
} // namespace morvelle
