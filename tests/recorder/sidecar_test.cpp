/*
 * Checks the recording note ("sidecar") from both ends: format_sidecar and parse_sidecar must
 * round-trip a value exactly, and parse_sidecar must refuse text that lacks the header or required
 * keys, or holds impossible numbers, each with a fixed error text. read_sidecar and write_sidecar
 * are then tested on real files in a temporary folder, including the size cap and whole-file
 * replacement. sidecar_time_scale is checked for when a video's frames must be stretched to fill
 * its picture length.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "recorder/sidecar.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

using std::chrono::milliseconds;

TEST(Sidecar, WhatIsWrittenReadsBackTheSame) {
  const RecordingSidecar cases[] = {
      {48000, 2, 60, std::nullopt, 0, Nanos(0)},                   // just started
      {44100, 1, 60, milliseconds(412), 480, milliseconds(8000)},  // frames written
      {48000, 6, 30, Nanos(0), 1'000'000, std::chrono::hours(30)}, // long, no skip
  };
  for (const auto& sidecar : cases) {
    // The formatted text is the trace, so a failed case shows exactly which note was being parsed.
    SCOPED_TRACE(format_sidecar(sidecar));
    const auto parsed = parse_sidecar(format_sidecar(sidecar));
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    // Comparing the whole struct needs RecordingSidecar's equality, so every field, including an
    // absent audio skip, must survive the trip.
    EXPECT_EQ(*parsed, sidecar);
  }
}

TEST(Sidecar, RefusesWhatIsNoSidecarOrLacksTheFormat) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "geen opname-notitie van Morvelle"},
      {"sample_rate=48000\nchannels=2\nfps=60\n", "geen opname-notitie van Morvelle"},
      {"morvelle-recording 1\nchannels=2\nfps=60\n", "opname-notitie is onvolledig"},
      {"morvelle-recording 1\nsample_rate=48000\nchannels=0\nfps=60\n", "opname-notitie is onvolledig"},
      {"morvelle-recording 1\nsample_rate=48k\nchannels=2\nfps=60\n", "opname-notitie is onvolledig"},
      {"morvelle-recording 1\nsample_rate=48000\nchannels=2\n", "opname-notitie is onvolledig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_sidecar(c.text);
    // The header line must come first and sample_rate, a nonzero channels and fps must all be
    // present; a missing header and a missing or unreadable key give different errors.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().to_string(), c.error);
  }
}

// What a damaged or planted note can hold: every value outside what a recording can have is
// refused with the line, so no length computed from it can overflow.
TEST(Sidecar, RefusesValuesNoRecordingCanHave) {
  const std::string head = "morvelle-recording 1\nsample_rate=48000\nchannels=2\nfps=60\n";
  const char* lines[] = {
      "picture_ns=1000000000000000000",
      "audio_skip_ns=9223372036854775807",
      "audio_skip_ns=-5",
      "frames_written=18446744073709551615",
      "fps=100000",
      "sample_rate=4000000000",
      "channels=65535",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // The bad line follows a valid head, so only it can be at fault; for fps, sample_rate and
    // channels it repeats a key, and the later value is still checked and quoted in the error.
    const auto parsed = parse_sidecar(head + line + "\n");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().to_string(), std::string("opname-notitie bevat onmogelijke waarden: ") + line);
  }
}

TEST(Sidecar, AFileThatIsNoNoteIsNotReadWhole) {
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "geen opname-notitie van Morvelle"},
      {"garbage", std::string("\x00\xff\x13garbage\n", 12), "geen opname-notitie van Morvelle"},
      {"huge", "morvelle-recording 1\nsample_rate=48000\nchannels=2\nfps=60\n" + std::string(8 << 20, '#'),
       "opname-notitie is te groot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "morvelle_x.recording";
    // Binary mode keeps the garbage case's embedded zero byte, which is why that string is built
    // with an explicit length of 12.
    std::ofstream(path, std::ios::binary) << c.bytes;
    const auto read = read_sidecar(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), c.error);
  }
}

TEST(Sidecar, ToleratesUnknownKeysAndACutOffTail) {
  // A newer program's extra line, and a picture length cut off mid-number by a crash.
  const auto parsed = parse_sidecar("morvelle-recording 1\nsample_rate=48000\nchannels=2\nfps=60\nfuture=1\n"
                                    "audio_skip_ns=400000000\nframes_written=12\npicture_ns=2x");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  // 400000000 ns read back as 400 ms.
  EXPECT_EQ(parsed->audio_skip, milliseconds(400));
  EXPECT_EQ(parsed->frames_written, 12u);
  // The truncated "2x" is not an error; the picture length just stays zero, as before that line.
  EXPECT_EQ(parsed->picture_length, Nanos(0));
}

TEST(Sidecar, StretchOnlyWhenThePictureOutlastsItsFrames) {
  const struct {
    std::uint64_t frames;
    Nanos picture;
    std::optional<double> scale;
  } cases[] = {
      {600, milliseconds(10'000), std::nullopt}, // kept up: 600 frames are 10 s
      {300, milliseconds(10'000), 2.0},          // half the ticks given up
      {0, milliseconds(10'000), std::nullopt},   // nothing written yet
      {600, milliseconds(9'000), std::nullopt},  // a stale picture length never shrinks the video
      {1, std::chrono::hours(24), std::nullopt}, // no writer gives up this much: a damaged note
  };
  // At 60 fps, 300 frames are 5 s of video against a 10 s picture, giving scale 2.0; equal or
  // shorter pictures, zero frames, or a gap as large as 24 h from one frame give no scale.
  for (const auto& c : cases) {
    const RecordingSidecar sidecar{48000, 2, 60, Nanos(0), c.frames, c.picture};
    const auto scale = sidecar_time_scale(sidecar);
    ASSERT_EQ(scale.has_value(), c.scale.has_value()) << c.frames;
    if (scale) EXPECT_DOUBLE_EQ(*scale, *c.scale);
  }
}

TEST(Sidecar, WritingReplacesTheWholeFile) {
  test::TempDir dir;
  const auto path = dir / "morvelle_x.recording";
  const RecordingSidecar first{48000, 2, 60, std::nullopt, 0, Nanos(0)};
  const RecordingSidecar later{48000, 2, 60, milliseconds(350), 120, milliseconds(2000)};
  ASSERT_TRUE(write_sidecar(path, first));
  ASSERT_TRUE(write_sidecar(path, later));
  const auto read = read_sidecar(path);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, later);
  // Writing twice leaves only the later note and no ".new" file beside it.
  EXPECT_FALSE(std::filesystem::exists(dir / "morvelle_x.recording.new"));

  // A missing file is an error, not an empty note.
  EXPECT_FALSE(read_sidecar(dir / "absent.recording"));
  // A folder that is gone takes no sidecar, and says so.
  EXPECT_FALSE(write_sidecar(dir / "gone" / "x.recording", first));
}

} // namespace
} // namespace morvelle
