#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/render_plan.hpp"
#include "render/song_decoder.hpp"
#include "render/song_timeline.hpp"

namespace morvelle {
namespace {

constexpr float kToneLevel = 0.4f;
constexpr SceneSeed kSeed{0x1234'5678'9ABC'DEF0ULL, 3};

// Interleaved stereo: a steady tone where `loud` says so, silence elsewhere, in whole seconds.
std::vector<float> song_of(const std::vector<std::pair<double, bool>>& stretches) {
  std::vector<float> values;
  for (const auto& [seconds, loud] : stretches) {
    const auto frames = static_cast<std::size_t>(seconds * kRenderSampleRate);
    for (std::size_t i = 0; i < frames; ++i) {
      const float v = loud ? kToneLevel * std::sin(static_cast<float>(i) * 0.1f) : 0.0f;
      values.insert(values.end(), kRenderChannels, v);
    }
  }
  return values;
}

SampleReader reader_of(const std::vector<float>& values) {
  return [&values, at = std::size_t{0}](std::span<float> into) mutable -> Result<std::size_t> {
    const std::size_t n = std::min(into.size(), values.size() - at);
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
    at += n;
    return n;
  };
}

// The frame that first shows the sound of the buffer holding sample frame `sample`: that buffer
// arrives at its end, and a frame sees what arrived up to its instant.
std::uint64_t first_frame_hearing(std::uint64_t sample) {
  const std::uint64_t arrives_ns =
      (sample / kRenderBufferFrames + 1) * kRenderBufferFrames * 1'000'000'000ULL / kRenderSampleRate;
  return (arrives_ns * kRenderFps + 999'999'999ULL) / 1'000'000'000ULL;
}

// A pause longer than the activity hold and the song gap starts a new dive in another scene at
// the first frame that hears the next song; a shorter one keeps the dive going.
TEST(SongTimeline, APauseStartsANewSceneExactlyWhenTheNextSongIsHeard) {
  const struct {
    const char* name;
    double pause_seconds;
    bool new_scene;
  } cases[] = {
      {"long pause", 14.0, true},
      {"short pause within the activity hold", 3.0, false},
  };
  constexpr double kSongSeconds = 1.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto values = song_of({{kSongSeconds, true}, {c.pause_seconds, false}, {kSongSeconds, true}});
    SongTimeline timeline(reader_of(values), kSeed, RenderLook{});
    const std::uint64_t resumes =
        first_frame_hearing(static_cast<std::uint64_t>((kSongSeconds + c.pause_seconds) * kRenderSampleRate));
    const std::uint64_t frames = render_frame_count(values.size() / kRenderChannels);
    std::vector<FrameState> states;
    for (std::uint64_t n = 0; n < frames; ++n) {
      auto state = timeline.next_frame();
      ASSERT_TRUE(state) << state.error().to_string();
      states.push_back(*state);
    }
    const float first_scene = states[1].trip.trip_scene;
    EXPECT_EQ(first_scene, static_cast<float>(kSeed.trip_scene));
    for (std::uint64_t n = 1; n < resumes; ++n)
      ASSERT_EQ(states[n].trip.trip_scene, first_scene) << "frame " << n;
    if (c.new_scene) {
      EXPECT_NE(states[resumes].trip.trip_scene, first_scene);
      EXPECT_EQ(states[resumes].trip.trip_time, 0.0f);
      EXPECT_EQ(states[resumes].audio.audio_active, 1.0f);
      EXPECT_EQ(states[resumes - 1].audio.audio_active, 0.0f);
    } else {
      EXPECT_EQ(states[resumes].trip.trip_scene, first_scene);
      EXPECT_GT(states[resumes].trip.trip_time, c.pause_seconds);
    }
  }
}

// The sound reaches the analysis as capture hands it over: a loud buffer shows in the first frame
// at or after its end, never earlier.
TEST(SongTimeline, SoundReachesTheFrameThatFollowsItsBuffer) {
  constexpr double kSilentSeconds = 0.5;
  const auto values = song_of({{kSilentSeconds, false}, {0.5, true}});
  SongTimeline timeline(reader_of(values), kSeed, RenderLook{});
  const std::uint64_t hears = first_frame_hearing(static_cast<std::uint64_t>(kSilentSeconds * kRenderSampleRate));
  for (std::uint64_t n = 0; n <= hears; ++n) {
    auto state = timeline.next_frame();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->audio.pulse > 0.0f, n == hears) << "frame " << n;
    EXPECT_EQ(state->elapsed, render_frame_time(n));
  }
}

TEST(FrameRange, FromAndToPickWholeFrames) {
  constexpr std::uint64_t kTotal = 600; // ten seconds
  const struct {
    const char* name;
    std::optional<double> from, to;
    std::uint64_t first, end;
    bool whole;
  } cases[] = {
      {"all", std::nullopt, std::nullopt, 0, kTotal, true},
      {"from", 2.0, std::nullopt, 120, kTotal, false},
      {"to past the end", std::nullopt, 99.0, 0, kTotal, true},
      {"both", 1.0, 2.5, 60, 150, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto range = frame_range(kTotal, c.from, c.to);
    ASSERT_TRUE(range) << range.error().to_string();
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->end, c.end);
    EXPECT_EQ(range->whole, c.whole);
  }
  EXPECT_FALSE(frame_range(kTotal, 10.0, std::nullopt));
  EXPECT_FALSE(frame_range(kTotal, 3.0, 2.0));
  EXPECT_FALSE(frame_range(kTotal, 3.0, 3.001));
}

// The sound is the decoded song, the analysis' own: a part's is cut at the sample of its first
// frame, so that parts hold the same sound as the same stretch of the whole.
TEST(JoinArguments, CutsAPartAtTheSamplesOfItsFrames) {
  const auto joined = [](FrameRange range) {
    std::string line;
    for (const auto& arg : join_arguments(JoinInputs{"v.mp4", "s.f32", range, "out.part"}))
      line += arg + " ";
    return line;
  };
  const std::string whole = joined({0, 600, true});
  EXPECT_NE(whole.find("-f f32le -ar 48000 -ac 2 -i s.f32"), std::string::npos) << whole;
  EXPECT_EQ(whole.find("atrim"), std::string::npos) << whole;
  const std::string part = joined({60, 150, false});
  EXPECT_NE(part.find("atrim=start_sample=48000:end_sample=120000,asetpts=PTS-STARTPTS"), std::string::npos) << part;
  EXPECT_NE(part.find("-c:a aac"), std::string::npos) << part;
  EXPECT_EQ(part.rfind("-nostdin", 0), 0u) << part;
}

// Each part is read from its own start, whatever its sound's lead-in, and any name is quoted.
TEST(PartsList, ListsEachPartFromItsStart) {
  EXPECT_EQ(parts_list({"/sets/a.mp4", "/sets/it's.mp4"}),
            "file '/sets/a.mp4'\ninpoint 0\nfile '/sets/it'\\''s.mp4'\ninpoint 0\n");
}

TEST(DefaultRenderOutput, NamedAfterTheSongAndNumberedWithinASecond) {
  const std::filesystem::path folder = "rec";
  const std::filesystem::path song = "sets/Nacht mix.flac";
  EXPECT_EQ(default_render_output(folder, "2026-03-07_21-05-09", song),
            folder / "morvelle_2026-03-07_21-05-09_Nacht mix.mp4");
  EXPECT_EQ(default_render_output(folder, "2026-03-07_21-05-09", song, 2),
            folder / "morvelle_2026-03-07_21-05-09_Nacht mix_2.mp4");
}

// What the decoder's messages say: no sound, a layout it cannot mix down, the length, and the
// line that tells why it failed.
TEST(DecoderLog, TellsWhatWentWrong) {
  EXPECT_TRUE(log_says_no_sound("Stream map '0:a:0' matches no streams.\n"));
  // The reason: a full disk wherever it is told, else the last line.
  EXPECT_EQ(log_reason("a\nInvalid data found when processing input\r\n\n"),
            "Invalid data found when processing input");
  const std::string full = "av_interleaved_write_frame(): No space left on device\nError closing file v.mp4\n";
  EXPECT_EQ(log_reason(full), "av_interleaved_write_frame(): No space left on device");
  EXPECT_TRUE(log_says_disk_full(full));
  // Progress redrawn with carriage returns and the closing summary say nothing about the cause.
  EXPECT_EQ(log_reason("Error while filtering: Invalid argument\nsize=  10kB time=00:00:01.00 bitrate= 8kbits/s\r"
                       "size=  20kB time=00:00:02.00 bitrate= 8kbits/s\rConversion failed!\n"),
            "Error while filtering: Invalid argument");
  EXPECT_TRUE(log_says_no_downmix("[SWR @ 0x1] Rematrix is needed between 16 channels and stereo but there is not "
                                  "enough information to do it\n"));
  EXPECT_FALSE(log_says_no_downmix("Conversion failed!\n"));
  EXPECT_EQ(duration_in_log("  Duration: 01:02:03.50, start: 0.000000, bitrate: 1411 kb/s\n"), 3723.5);
  EXPECT_EQ(duration_in_log("  Duration: N/A, bitrate: N/A\n"), std::nullopt);
}

} // namespace
} // namespace morvelle
