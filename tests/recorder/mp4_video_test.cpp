/*
 * Writes byte-built MP4 files from the fake_mp4 helpers into a temporary directory and checks what
 * probe_mp4_video and cut_box_at_end make of them. The probe gives the video length really
 * present, taken from a plain file's track header but held to its sample table, or from the
 * fragment samples whose bytes are all there. It also gives whether the file is fragmented and a
 * sound track's length. Crafted counts and offsets the file cannot hold must add nothing, a chunk
 * table over 64 MiB must still be read, and cut_box_at_end names the box the file's end tears.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
  // At 15360 ticks a second, 120 frames of 256 ticks are 2 s, and the media holds exactly 1000
  // bytes per frame so every sample is complete.
  return fragment(sequence, std::vector<std::uint32_t>(frames, 1000), kFrameTicks, Bytes(frames * 1000, 'v'));
}

const Bytes kHeader = fragmented_header(kTimescale);
// Two fragments therefore give 4 s; the third adds 2 s when whole, and only its complete samples
// when cut.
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
  // Plain-file cases hold the track duration to the sample table: a track claiming an hour with
  // one 1-tick sample gives 1/60 s, and no table gives 0. A header with no fragment yet is a 0 s
  // video, but the same header cut short is no video.
  const ProbeCase cases[] = {
      {"plain file: the track's own duration", ftyp() + box("moov", trak(1, "vide", 90000, 450000)) + box("mdat", "x"),
       5.0},
      {"64-bit track header", ftyp() + box("moov", trak(7, "vide", 1000, 2500, 1)), 2.5},
      {"index at the end, after the media",
       ftyp() + box("mdat", Bytes(5000, 'm')) + box("moov", trak(1, "vide", 10, 31)), 3.1},
      {"video beside a sound track", ftyp() + box("moov", trak(1, "soun", 48000, 96000) + trak(2, "vide", 60, 150)),
       2.5},
      {"sound only", ftyp() + box("moov", trak(1, "soun", 48000, 96000)), std::nullopt},
      {"a length the sample table does not hold",
       ftyp() + box("moov", trak_with_table(1, "vide", 60, 3600 * 60, stts({{1, 1}}) + stsz(1, 1))), 1.0 / 60},
      {"no sample table", ftyp() + box("moov", trak_with_table(1, "vide", 60, 3600 * 60, "")), 0.0},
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
    // The temporary ofstream is flushed and closed at the end of this statement, before the probe
    // reads the file.
    std::ofstream(path, std::ios::binary) << c.file;
    const auto video = probe_mp4_video(path);
    // Presence is compared first; seconds and fragmented are checked only when a video was found.
    ASSERT_EQ(video.has_value(), c.seconds.has_value());
    if (!video) continue;
    EXPECT_NEAR(video->seconds, *c.seconds, 1e-9);
    EXPECT_EQ(video->fragmented, c.fragmented);
  }
}

TEST(Mp4Video, SoundBesideTheVideo) {
  const struct {
    const char* name;
    Bytes file;
    std::optional<double> sound_seconds;
  } cases[] = {
      {"plain file", ftyp() + box("moov", trak(1, "vide", 60, 150) + trak(2, "soun", 48000, 96000)), 2.0},
      {"fragments", fragmented_header(60) + fragment_of_frames(1, 60, 60, "v"), std::nullopt},
      {"no sound track", ftyp() + box("moov", trak(1, "vide", 60, 150)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "joined.mp4";
    std::ofstream(path, std::ios::binary) << c.file;
    const auto probed = probe_mp4_video(path);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->sound_seconds.has_value(), c.sound_seconds.has_value());
    // Only a sound track gives a sound length: 96000 ticks at 48000 is 2 s; the fragmented file
    // here carries video alone.
    if (c.sound_seconds) EXPECT_NEAR(*probed->sound_seconds, *c.sound_seconds, 1e-9);
  }
}

// Files made to keep a reader busy or make it count what is not there: each is read in work
// bounded by its size, and nothing outside the file is counted.
TEST(Mp4Video, ClaimsTheFileCannotHoldAreNotCounted) {
  // Flag values named for their role in the fragment header and run: default durations and sizes,
  // an explicit base or data offset, and per-sample sizes. kAll is the largest 32-bit count.
  constexpr std::uint32_t kDefaults = 0x08 | 0x10, kBaseOffset = 0x01;
  constexpr std::uint32_t kRunOffset = 0x001, kRunSizes = 0x200;
  constexpr std::uint32_t kAll = 0xFFFFFFFF;
  const struct {
    const char* name;
    Bytes file;
    double at_most; // seconds
    double at_least;
  } cases[] = {
      {"4294967295 samples without bytes",
       kHeader + run_fragment(kDefaults, fields({{kFrameTicks, 4}, {0, 4}}), 0, kAll, "", "x"), 0.0, 0.0},
      {"4294967295 one-byte samples in a small file",
       kHeader + run_fragment(kDefaults, fields({{kFrameTicks, 4}, {1, 4}}), 0, kAll, "", Bytes(1000, 'v')),
       1200.0 * kFrameTicks / kTimescale, 0.0},
      {"a data offset before the file's start",
       kHeader + run_fragment(kDefaults, fields({{kFrameTicks, 4}, {1, 4}}), kRunOffset, 10, fields({{0x80000000, 4}}),
                              Bytes(10, 'v')),
       0.0, 0.0},
      {"a base offset that wraps past the end",
       kHeader + run_fragment(kDefaults | kBaseOffset, fields({{0xFFFFFFFFFFFFFF00, 8}, {kFrameTicks, 4}, {1, 4}}),
                              kRunOffset, 10, fields({{0x200, 4}}), Bytes(10, 'v')),
       0.0, 0.0},
      {"sample sizes beyond the file",
       kHeader + run_fragment(kDefaults, fields({{kFrameTicks, 4}, {1, 4}}), kRunSizes, 3,
                              fields({{kAll, 4}, {kAll, 4}, {kAll, 4}}), Bytes(10, 'v')),
       0.0, 0.0},
      {"more samples claimed than the run has fields",
       kHeader + run_fragment(kDefaults, fields({{kFrameTicks, 4}, {1, 4}}), kRunSizes, kAll, fields({{1, 4}, {1, 4}}),
                              Bytes(10, 'v')),
       2.0 * kFrameTicks / kTimescale, 0.0},
      {"a sample table of 4294967295 samples",
       ftyp() + box("moov", trak_with_table(1, "vide", 60, 1, stts({{kAll, 1}}) + stsz(1, kAll))), 0.0, 0.0},
      {"sample sizes adding up to more than the file",
       ftyp() + box("moov", trak_with_table(1, "vide", 60, 3, stts({{3, 1}}) + stsz(0, 3, {kAll, kAll, kAll}))), 0.0,
       0.0},
      {"a sample table longer than its box",
       ftyp() + box("moov", trak_with_table(1, "vide", 60, 3, stts({{3, 1}}) + stsz(0, kAll, {1, 1, 1}))), 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "crafted.mp4";
    std::ofstream(path, std::ios::binary) << c.file;
    const auto video = probe_mp4_video(path);
    // Each crafted file still probes as video; only its length is bounded. With 1000 bytes of
    // one-byte samples, at most 1000 frames can be whole, under the 1200-frame bound. A run with
    // two size fields counts at most two.
    ASSERT_TRUE(video);
    EXPECT_LE(video->seconds, c.at_most);
    EXPECT_GE(video->seconds, c.at_least);
  }
}

// The index of a long recording that joined without fragments: every sample its own chunk, so
// the chunk table alone is larger than 64 MiB. Written in pieces, the way it lies in the file.
TEST(Mp4Video, TheIndexOfAVeryLongRecordingIsRead) {
  constexpr std::uint32_t kSamples = 17'000'000; // 78 h at 60 fps
  constexpr std::uint32_t kFps = 60;
  // 17,000,000 four-byte entries are 68,000,000 bytes, above the 67,108,864 of 64 MiB.
  const std::uint64_t table_bytes = std::uint64_t{kSamples} * 4;
  Bytes count;
  put(count, 0, 4);
  put(count, kSamples, 4);
  // The chunk table's entries are written after the boxes around it; every size is raised by them.
  Bytes head =
      ftyp() + box("moov", trak_with_table(1, "vide", kFps, kSamples,
                                           stts({{kSamples, 1}}) + stsz(1, kSamples) + full_box("stco", 0, 0, count)));
  for (const char* type : {"moov", "trak", "mdia", "minf", "stbl", "stco"}) {
    // Each box's 32-bit big-endian size sits in the four bytes before its type name; it is read,
    // raised by the table bytes not yet written, and put back. This takes the first match of each
    // name in head as that box.
    const auto at = head.find(type) - 4;
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i)
      size = (size << 8) | static_cast<unsigned char>(head[at + i]);
    Bytes raised;
    put(raised, size + table_bytes, 4);
    head.replace(at, 4, raised);
  }
  test::TempDir dir;
  const auto path = dir / "long.mp4";
  {
    std::ofstream out(path, std::ios::binary);
    out << head;
    // A 1 MiB buffer written again and again keeps the 68 MB table and the media out of memory.
    const Bytes zeros(std::size_t{1} << 20, '\0');
    for (std::uint64_t left = table_bytes; left > 0; left -= std::min<std::uint64_t>(left, zeros.size()))
      out.write(zeros.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, zeros.size())));
    Bytes mdat_head;
    // The media box: its 8-byte header plus one byte per sample.
    put(mdat_head, 8 + std::uint64_t{kSamples}, 4);
    out << mdat_head << "mdat";
    const Bytes media(std::size_t{1} << 20, 'v');
    for (std::uint64_t left = kSamples; left > 0; left -= std::min<std::uint64_t>(left, media.size()))
      out.write(media.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, media.size())));
    ASSERT_TRUE(out);
  }
  const auto video = probe_mp4_video(path);
  ASSERT_TRUE(video);
  // 17,000,000 samples at 60 fps is about 283,333 s.
  EXPECT_NEAR(video->seconds, static_cast<double>(kSamples) / kFps, 1e-6);
}

// Where a file stops being whole, so that a torn index can be cut off before readers see it.
TEST(Mp4Video, TheBoxTheEndOfTheFileCutsThrough) {
  // A cut in media data points at that box's 8-byte header, kThirdMedia - 8, and flags it as media
  // data. A cut in the index or in a box header points at the third fragment's start. A size-zero
  // box runs to the end by definition, so nothing is cut.
  const struct {
    const char* name;
    Bytes file;
    std::optional<CutBox> cut;
  } cases[] = {
      {"whole fragments", kThreeFragments, std::nullopt},
      {"cut in the last media data", kThreeFragments.substr(0, kThirdMedia + 2500), CutBox{kThirdMedia - 8, true}},
      {"cut in the last index", kThreeFragments.substr(0, kTwoFragments.size() + 100),
       CutBox{kTwoFragments.size(), false}},
      {"cut in a box header", kThreeFragments.substr(0, kTwoFragments.size() + 5), CutBox{kTwoFragments.size(), false}},
      {"a last box that runs to the end by definition", kHeader + Bytes("\0\0\0\0mdat", 8) + "media", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "video.mp4";
    std::ofstream(path, std::ios::binary) << c.file;
    const auto cut = cut_box_at_end(path);
    ASSERT_EQ(cut.has_value(), c.cut.has_value());
    if (!cut) continue;
    EXPECT_EQ(cut->offset, c.cut->offset);
    EXPECT_EQ(cut->media_data, c.cut->media_data);
  }
}

TEST(Mp4Video, MissingFileHasNoVideo) {
  test::TempDir dir;
  // A file that does not exist probes as no video.
  EXPECT_FALSE(probe_mp4_video(dir / "absent.mp4"));
}

} // namespace
} // namespace morvelle
