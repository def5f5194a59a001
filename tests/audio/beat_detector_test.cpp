#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_shared.hpp"
#include "fake_clock.hpp"
#include "support/synthetic_music.hpp"

namespace morvelle {
namespace {

constexpr double kBuffer = 0.01;
// A beat is decided in the buffer that holds its onset or in the next one.
constexpr double kLatency = 2.0 * kBuffer;

// Where the program's analysis finds beats in `sound`, fed in 10 ms buffers that each arrive when
// their last sample was played: seconds from the start.
std::vector<double> beats_in(const test::Sound& sound) {
  test::FakeClock clock;
  const Instant start = clock.now();
  AudioShared shared(clock.fn());
  shared.set_shape(sound.sample_rate, sound.channels);
  const auto step = static_cast<std::size_t>(sound.sample_rate * kBuffer) * sound.channels;
  std::vector<double> beats;
  std::optional<Instant> last;
  for (std::size_t at = 0; at < sound.values.size(); at += step) {
    const std::size_t count = std::min(step, sound.values.size() - at);
    clock.advance(static_cast<double>(count / sound.channels) / sound.sample_rate);
    shared.on_buffer(std::span<const float>(sound.values.data() + at, count));
    if (const auto beat = shared.last_beat_at(); beat && beat != last) {
      last = beat;
      beats.push_back(std::chrono::duration<double>(*beat - start).count());
    }
  }
  return beats;
}

std::string listed(const std::vector<double>& times) {
  std::string text;
  for (const double t : times)
    text += std::to_string(t) + " ";
  return text;
}

// Every beat lands on a kick, right after its onset; and as the spacing allows, the next beat is
// the first kick more than 0.75 s after the previous one, so none is skipped.
void expect_on_the_kicks(const std::vector<double>& beats, const std::vector<double>& onsets) {
  ASSERT_FALSE(beats.empty());
  SCOPED_TRACE("beats at " + listed(beats));
  std::size_t next = 0; // the first kick the next beat may land on
  for (const double beat : beats) {
    const auto kick = std::find_if(onsets.begin() + static_cast<std::ptrdiff_t>(next), onsets.end(),
                                   [&](double onset) { return beat >= onset && beat - onset <= kLatency; });
    ASSERT_NE(kick, onsets.end()) << "a beat at " << beat << " s on no kick";
    if (beat != beats.front()) EXPECT_EQ(kick - onsets.begin(), static_cast<std::ptrdiff_t>(next)) << beat;
    const double spacing_ends = *kick + kBeatRefractorySeconds;
    next = static_cast<std::size_t>(std::upper_bound(onsets.begin(), onsets.end(), spacing_ends) - onsets.begin());
  }
  EXPECT_LT(beats.front(), 1.5);                // found from the first second on
  EXPECT_GT(beats.back(), onsets.back() - 1.5); // and to the end
}

TEST(BeatDetector, KickPatternsAreFoundOnTheBeatAtAnyVolume) {
  const struct {
    double bpm;
    double volume;
    std::uint32_t sample_rate;
    bool spoiled; // some values not finite
  } cases[] = {
      {120.0, 1.0, 48000, false}, {120.0, 0.1, 48000, false}, {174.0, 1.0, 44100, false},
      {174.0, 0.1, 44100, false}, {120.0, 1.0, 48000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpm) + " BPM at volume " + std::to_string(c.volume) +
                 (c.spoiled ? ", with values that are not finite" : ""));
    std::vector<double> onsets;
    test::Sound sound = test::kick_pattern(c.bpm, 12.0, c.volume, onsets, c.sample_rate);
    if (c.spoiled)
      for (std::size_t i = 0; i < sound.values.size(); i += 997)
        sound.values[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    expect_on_the_kicks(beats_in(sound), onsets);
  }
}

// For a few seconds a bass note louder than the kicks answers each of them half a beat later:
// the beat stays on the kicks, during that stretch and after it.
TEST(BeatDetector, OffBeatAccentsDoNotMoveTheBeat) {
  constexpr double kBpm = 120.0, kSeconds = 16.0;
  constexpr double kAccentsFrom = 6.0, kAccentsTo = 10.0;
  constexpr double kBassHertz = 80.0, kBassSeconds = 0.15, kBassAmplitude = 1.5;
  std::vector<double> onsets;
  test::Sound sound = test::kick_pattern(kBpm, kSeconds, 1.0, onsets);
  const double half_beat = 0.5 * 60.0 / kBpm;
  for (const double kick : onsets)
    if (kick >= kAccentsFrom && kick < kAccentsTo)
      test::add_chord(sound, kick + half_beat, kBassSeconds, {kBassHertz}, kBassAmplitude);
  expect_on_the_kicks(beats_in(sound), onsets);
}

TEST(BeatDetector, SoundWithoutOnsetsGivesNoBeats) {
  const auto chord_change = [] {
    // A loud chord replaces a quiet one and is held: one beat at the change at most.
    test::Sound s = test::silence(8.0);
    test::add_chord(s, 0.0, 3.0, {220.0, 277.2, 329.6}, 0.05);
    test::add_chord(s, 3.0, 5.0, {196.0, 246.9, 293.7, 392.0}, 0.2);
    return s;
  };
  const auto tone = [](double hertz) {
    test::Sound s = test::silence(6.0);
    test::add_chord(s, 0.0, 6.0, {hertz}, 0.5);
    return s;
  };
  const struct {
    const char* name;
    test::Sound sound;
    std::size_t at_most;
  } cases[] = {
      {"silence", test::silence(6.0), 0},
      {"a steady tone", tone(440.0), 0},
      {"a steady low tone", tone(55.0), 0},
      {"a loud sustained chord change", chord_change(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto beats = beats_in(c.sound);
    EXPECT_LE(beats.size(), c.at_most) << listed(beats);
  }
}

// The envelope does with a found onset what it always did: a jump of 0.55, then 0.85 per second
// down, drawn here at a frame per buffer.
TEST(BeatDetector, OnsetsDriveTheEnvelope) {
  std::vector<double> onsets;
  const test::Sound sound = test::kick_pattern(120.0, 4.0, 1.0, onsets);
  test::FakeClock clock;
  AudioShared shared(clock.fn());
  shared.set_shape(sound.sample_rate, sound.channels);
  shared.sample_features();
  const auto step = static_cast<std::size_t>(sound.sample_rate * kBuffer) * sound.channels;
  std::optional<Instant> last;
  int beats = 0;
  for (std::size_t at = 0; at + step <= sound.values.size(); at += step) {
    clock.advance(kBuffer);
    shared.on_buffer(std::span<const float>(sound.values.data() + at, step));
    const float beat = shared.sample_features().beat;
    const auto beat_at = shared.last_beat_at();
    if (beat_at && beat_at != last) {
      last = beat_at;
      ++beats;
      EXPECT_NEAR(beat, 0.55f - 0.85f * kBuffer, 1e-5);
    } else if (last) {
      // The frame of the beat already took one buffer's decay off.
      const double since = std::chrono::duration<double>(clock.now() - *last).count() + kBuffer;
      EXPECT_NEAR(beat, std::max(0.0, 0.55 - 0.85 * since), 1e-4);
    } else {
      EXPECT_EQ(beat, 0.0f);
    }
  }
  EXPECT_GE(beats, 2);
}

} // namespace
} // namespace morvelle
