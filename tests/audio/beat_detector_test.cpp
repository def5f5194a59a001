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

// Once the grid has settled, flashes land on every 1st, 2nd or 4th kick, the smallest step
// that keeps them more than 0.75 s apart.
constexpr double kSettledAfter = 3.5;

std::size_t flash_step(const std::vector<double>& onsets) {
  const double period = (onsets.back() - onsets.front()) / static_cast<double>(onsets.size() - 1);
  std::size_t step = 1;
  while (step < 4 && static_cast<double>(step) * period <= kBeatRefractorySeconds)
    step *= 2;
  return step;
}

// Every beat lands on a kick, right after its onset; from the first second to the end, and a
// steady number of kicks apart once settled.
void expect_on_the_kicks(const std::vector<double>& beats, const std::vector<double>& onsets) {
  ASSERT_FALSE(beats.empty());
  SCOPED_TRACE("beats at " + listed(beats));
  std::vector<std::ptrdiff_t> on;
  for (const double beat : beats) {
    const auto kick = std::find_if(onsets.begin(), onsets.end(),
                                   [&](double onset) { return beat >= onset && beat - onset <= kLatency; });
    ASSERT_NE(kick, onsets.end()) << "a beat at " << beat << " s on no kick";
    on.push_back(kick - onsets.begin());
  }
  const auto step = static_cast<std::ptrdiff_t>(flash_step(onsets));
  for (std::size_t i = 1; i < beats.size(); ++i)
    if (beats[i - 1] >= kSettledAfter) EXPECT_EQ(on[i] - on[i - 1], step) << "after the beat at " << beats[i - 1];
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

// Flashes follow the beat a listener hears: on the kicks of a rock bar rather than its snares or
// off-beat hi-hats, every 1st, 2nd or 4th beat as the spacing allows and always at the same place
// in the bar, onto a new tempo within two of its beats, and never for noise.
TEST(BeatDetector, FlashesKeepToTheBeatAndTheBar) {
  struct Case {
    std::string name;
    test::Sound sound;
    std::vector<double> grid; // every flash lands right after one of these...
    double checked_from;      // ...from this time on
    std::size_t step;         // flashes this many entries of the grid apart (0: not checked)
    std::size_t least;        // flashes from checked_from on, at the least
  };
  const auto rock = [](double bpm) {
    std::vector<double> beats, kicks;
    test::Sound sound = test::rock_pattern(bpm, 16.0, beats, kicks);
    // The beats 1 and 3 of 4/4 are 1.2 s and 0.94 s apart: every one of them flashes.
    return Case{"rock bar at " + std::to_string(bpm) + " BPM", sound, kicks, 4.0, 1, 9};
  };
  const auto clicks = [] {
    std::vector<double> times;
    test::Sound sound = test::silence(16.0);
    test::add_clicks(sound, 174.0, 0.5033, 16.0, times);
    // Beats 0.34 s apart: every 4th one, the bar's first or third beat, never wandering.
    return Case{"clicks at 174 BPM", sound, times, 3.0, 4, 8};
  };
  const auto tempo_change = [] {
    constexpr double kChange = 8.0, kSeconds = 18.0, kSlowPeriod = 60.0 / 90.0;
    test::Sound sound = test::silence(kSeconds);
    test::add_chord(sound, 0.0, kSeconds, {220.0, 277.2, 329.6}, 0.05);
    std::vector<double> slow;
    for (double at = 0.5033; at < kChange; at += 0.5)
      test::add_kick(sound, at, 0.7);
    for (double at = kChange; at < kSeconds; at += kSlowPeriod) {
      test::add_kick(sound, at, 0.7);
      slow.push_back(at);
    }
    return Case{"120 then 90 BPM", sound, slow, kChange + 2.0 * kSlowPeriod, 0, 4};
  };
  const auto noise = [] {
    test::Sound sound = test::silence(10.0);
    test::add_noise(sound, 0.3);
    return Case{"white noise", sound, {}, 0.0, 0, 0};
  };
  const Case cases[] = {rock(100.0), rock(128.0), clicks(), tempo_change(), noise()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto beats = beats_in(c.sound);
    SCOPED_TRACE("beats at " + listed(beats));
    std::vector<std::size_t> on; // the grid's entry of each flash, none for a flash off the beat
    bool all_on = true;
    for (const double beat : beats) {
      if (beat < c.checked_from) continue;
      const auto at = std::find_if(c.grid.begin(), c.grid.end(),
                                   [&](double time) { return beat >= time && beat - time <= kLatency; });
      EXPECT_NE(at, c.grid.end()) << "a flash at " << beat << " s off the beat";
      all_on = all_on && at != c.grid.end();
      on.push_back(static_cast<std::size_t>(at - c.grid.begin()));
    }
    EXPECT_GE(on.size(), c.least);
    for (std::size_t i = 1; all_on && c.step != 0 && i < on.size(); ++i)
      EXPECT_EQ(on[i] - on[i - 1], c.step) << "after the flash at " << c.grid[on[i - 1]] << " s";
  }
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
