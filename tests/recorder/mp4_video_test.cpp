#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "programs/fake_mp4.hpp"
#include "recorder/mp4_video.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

using namespace fake_mp4;

constexpr std::uint32_t kTimescale = 15360; // what the encoder uses at 60 fps
constexpr std::uint32_t kFrameTicks = 256;  // one frame at 60 fps

// A fragment of `frames` frames of 1000 bytes each.
Bytes frames_fragment(std::uint32_t sequence, std::uint32_t frames) {
  return fragment(sequence, std::vector<std::uint32_t>(frames, 1000), kFrameTicks, Bytes(frames * 1000, 'v'));
}

const Bytes kHeader = fragmented_header(kTimescale);
const Bytes kTwoFragments = kHeader + frames_fragment(1, 120) + frames_fragment(2, 120);
const Bytes kThreeFragments = kTwoFragments + frames_fragment(3, 120);
// Where the third fragment's media data begins.
const std::size_t kThirdMedia = kThreeFragments.size() - 120 * 1000;

struct ProbeCase {
  const char* name;
  Bytes file;
  std::optional<double> seconds; // none: no video found
  bool fragmented = false;
};

TEST(Mp4Video, LengthOfTheVideoThatIsReallyInTheFile) {
  const ProbeCase cases[] = {
      {"plain file: the track's own duration", ftyp() + box("moov", trak(1, "vide", 90000, 450000)) + box("mdat", "x"),
       5.0},
      {"64-bit track header", ftyp() + box("moov", trak(7, "vide", 1000, 2500, 1)), 2.5},
      {"index at the end, after the media",
       ftyp() + box("mdat", Bytes(5000, 'm')) + box("moov", trak(1, "vide", 10, 31)), 3.1},
      {"video beside a sound track", ftyp() + box("moov", trak(1, "soun", 48000, 96000) + trak(2, "vide", 60, 150)),
       2.5},
      {"sound only", ftyp() + box("moov", trak(1, "soun", 48000, 96000)), std::nullopt},
      {"fragments: every complete sample", kTwoFragments, 4.0, true},
      {"a media box with a 64-bit size between fragments",
       kHeader + frames_fragment(1, 60) + large_box("free", Bytes(100, 'f')) + frames_fragment(2, 60), 2.0, true},
      // What a dying encoder or a full disk leaves: the last fragment cut inside its media data
      // keeps the samples whose bytes are all there (2.5 of 120 frames here).
      {"last fragment cut in its media data", kThreeFragments.substr(0, kThirdMedia + 2500), 4.0 + 2.0 / 60, true},
      {"last fragment cut in its index", kThreeFragments.substr(0, kTwoFragments.size() + 100), 4.0, true},
      {"header only: no frame yet", kHeader, 0.0, true},
      {"header cut short", kHeader.substr(0, kHeader.size() - 10), std::nullopt},
      {"empty file", "", std::nullopt},
      {"not an MP4 at all", "bytes=9216\narg=-hide_banner\narg=-loglevel\n", std::nullopt},
      {"box claiming more than the file", box("moov", Bytes(64, '\0')).substr(0, 40), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "video.mp4";
    std::ofstream(path, std::ios::binary) << c.file;
    const auto video = probe_mp4_video(path);
    ASSERT_EQ(video.has_value(), c.seconds.has_value());
    if (!video) continue;
    EXPECT_NEAR(video->seconds, *c.seconds, 1e-9);
    EXPECT_EQ(video->fragmented, c.fragmented);
  }
}

TEST(Mp4Video, MissingFileHasNoVideo) {
  test::TempDir dir;
  EXPECT_FALSE(probe_mp4_video(dir / "absent.mp4"));
}

} // namespace
} // namespace morvelle
