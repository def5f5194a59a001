#include <gtest/gtest.h>

#include <set>
#include <string>

#include "recorder/encoder_discovery.hpp"
#include "render/song_render.hpp"
#include "song_files.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

constexpr double kSongSeconds = 3.0;
constexpr std::uint64_t kPlentyOfSpace = 1ULL << 40;

// A disk that fills up, before the render or while it draws: the cause is named and nothing of
// the render stays behind. The disk is mounted before the GPU is opened: a process with threads
// cannot take a mount namespace of its own.
TEST(RenderDiskFull, NamesTheCauseAndLeavesNothing) {
  test::TempDir dir;
  const auto folder = dir / "small-disk";
  test::SmallDisk disk(folder, "8m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs here (" << disk.why_not() << ")";
  const auto song = dir / "clicks.wav";
  test::write_wav(song, test::click_song(kSongSeconds), kRenderSampleRate);
  auto gpu = GpuContext::open_headless();
  ASSERT_TRUE(gpu) << gpu.error().to_string();
  auto ffmpeg = find_encoder();
  ASSERT_TRUE(ffmpeg);

  const struct {
    const char* name;
    bool full_from_the_start;
    const char* says;
  } cases[] = {
      {"full before the sound is unpacked", true, "geen ruimte voor het geluid van"},
      {"full while drawing", false, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder / "ballast");
    RenderRequest request;
    request.song = song;
    request.output = folder / "video.mp4";
    request.ffmpeg = *ffmpeg;
    request.size = PixelSize{64, 36};
    // The recording's check asks for far more than this disk has; here the disk itself must say no.
    request.free_space = [](const std::filesystem::path&) { return kPlentyOfSpace; };
    if (c.full_from_the_start) ASSERT_TRUE(disk.fill_leaving(0));
    RenderHooks hooks;
    hooks.progress = [&](const RenderProgress& p) {
      if (p.frames_done == 1) EXPECT_TRUE(disk.fill_leaving(0));
    };
    const auto rendered = render_song(*gpu, request, hooks);
    ASSERT_FALSE(rendered);
    EXPECT_NE(rendered.error().to_string().find(c.says), std::string::npos) << rendered.error().to_string();
    EXPECT_EQ(test::names_in(folder), std::set<std::string>{"ballast"});
  }
}

} // namespace
} // namespace morvelle
