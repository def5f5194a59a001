#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/analysis.hpp"
#include "audio/audio_shared.hpp"
#include "fake_clock.hpp"

namespace morvelle {
namespace {

constexpr double kFrame = 1.0 / 60.0;

// AudioShared driven by a fake clock, fed with plain buffers. The loudness decision places beats
// exactly where a test wants them; what a beat does to the envelope is the same for both decisions.
class AnalysisTest : public testing::Test {
protected:
  test::FakeClock clock;
  AudioShared shared{clock.fn(), BeatDecision::Loudness};

  void feed(const std::vector<float>& samples) { shared.on_buffer(std::span<const float>(samples)); }
  void feed_level(float level) { feed({level}); } // one sample: the RMS is the value itself
  AudioFeatures frame_after(double seconds) {
    clock.advance(seconds);
    return shared.sample_features();
  }
  // Frames at 60 per second for `seconds`; the features of the last one.
  AudioFeatures run_frames(double seconds) {
    AudioFeatures last;
    for (int i = 0; i < static_cast<int>(std::lround(seconds / kFrame)); ++i)
      last = frame_after(kFrame);
    return last;
  }
};

std::vector<float> full_scale_sine(std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    samples[2 * i] = samples[2 * i + 1] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000.0));
  return samples;
}

TEST_F(AnalysisTest, SilenceStaysZero) {
  for (int i = 0; i < 600; ++i) {
    if (i % 3 == 0) feed(std::vector<float>(960, 0.0f));
    const AudioFeatures f = frame_after(kFrame);
    ASSERT_EQ(f.pulse, 0.0f);
    ASSERT_EQ(f.beat, 0.0f);
    ASSERT_EQ(f.audio_active, 0.0f);
  }
}

TEST_F(AnalysisTest, FullScaleSineDrivesPulseTowardsEightTimesItsRms) {
  const auto sine = full_scale_sine(48000);
  feed(sine);
  frame_after(0.0); // the time since opening is not part of the curve
  const double level = std::sqrt(0.5);
  const double checkpoints[] = {1.0 / 3.0, 2.0 / 3.0, 1.0, 3.0};
  double elapsed = 0.0;
  for (const double t : checkpoints) {
    const AudioFeatures f = run_frames(t - elapsed);
    elapsed = t;
    SCOPED_TRACE(t);
    EXPECT_NEAR(f.pulse, 8.0 * level * (1.0 - std::exp(-3.0 * t)), 2e-3);
    EXPECT_EQ(f.audio_active, 1.0f);
  }
  EXPECT_NEAR(run_frames(2.0).pulse, 5.657, 1e-3); // not clamped to 1
}

TEST_F(AnalysisTest, PulseDecaysByExpMinusThreeDtPerFrame) {
  feed_level(0.5f);
  run_frames(4.0);
  feed(std::vector<float>(64, 0.0f)); // sound stops: the level drops to zero
  const struct {
    double dt;
    double factor;
  } frames[] = {{0.01, std::exp(-0.03)}, {0.1, std::exp(-0.3)}, {0.5, std::exp(-1.5)}, {2.0, std::exp(-1.5)}};
  float previous = shared.sample_features().pulse; // dt 0: unchanged
  for (const auto& f : frames) {
    SCOPED_TRACE(f.dt);
    const float pulse = frame_after(f.dt).pulse;
    EXPECT_NEAR(pulse / previous, f.factor, 1e-5);
    previous = pulse;
  }
}

TEST_F(AnalysisTest, ActivityFollowsTheThresholdAndHoldsEightSeconds) {
  // smoothed above 0.0001875 means pulse above 0.0015.
  feed_level(0.000188f);
  frame_after(0.5);
  EXPECT_EQ(run_frames(10.0).audio_active, 1.0f);

  // Silence: pulse falls under the threshold within the first frames; the last frame above it
  // starts the hold.
  feed(std::vector<float>(16, 0.0f));
  double last_above = 0.0, t = 0.0;
  AudioFeatures f = frame_after(kFrame);
  for (t = kFrame; f.pulse > kActivityThreshold; t += kFrame) {
    last_above = t;
    f = frame_after(kFrame);
  }
  const struct {
    double since_last_above;
    float active;
  } cases[] = {{1.0, 1.0f}, {7.999, 1.0f}, {8.001, 0.0f}, {20.0, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since_last_above);
    const double target = last_above + c.since_last_above;
    clock.advance(target - t);
    t = target;
    EXPECT_EQ(shared.sample_features().audio_active, c.active);
  }
}

TEST_F(AnalysisTest, ActivityThresholdIsOnPulse) {
  const struct {
    float level;
    float active;
  } cases[] = {{0.000186f, 0.0f}, {0.000189f, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    test::FakeClock local;
    AudioShared fresh(local.fn(), BeatDecision::Loudness);
    fresh.on_buffer(std::span<const float>(&c.level, 1));
    local.advance(0.5);
    for (int i = 0; i < 60; ++i) {
      local.advance(0.5);
      fresh.sample_features(); // smoothed settles on the level
    }
    local.advance(9.0);
    EXPECT_EQ(fresh.sample_features().audio_active, c.active);
  }
}

// The per-buffer step alone, on a plain state.
class BeatTest : public testing::Test {
protected:
  test::FakeClock clock;
  AnalysisState state{clock.now()};

  void buffer(float level) {
    const double x = level;
    analyse_buffer(state, x * x, 1, clock.fn());
  }
};

TEST_F(BeatTest, Candidates) {
  const struct {
    const char* name;
    float level;
    float envelope;
  } cases[] = {
      {"exactly the floor", 0.08f, 0.0f},
      {"first buffer above the floor from silence", 0.1f, 0.55f},
      {"below the floor", 0.05f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = AnalysisState(clock.now());
    buffer(c.level);
    EXPECT_EQ(state.level, c.level);
    EXPECT_FLOAT_EQ(state.average, 0.08f * c.level); // updated before the test
    EXPECT_FLOAT_EQ(state.beat_envelope, c.envelope);
  }
}

TEST_F(BeatTest, MustStandOutAgainstTheAverage) {
  for (int i = 0; i < 200; ++i)
    buffer(0.2f); // the average settles at 0.2
  state.beat_envelope = 0.0f;
  clock.advance(5.0);
  buffer(0.4f); // 0.4 < 2.05 x (0.92 x 0.2 + 0.08 x 0.4)
  EXPECT_EQ(state.beat_envelope, 0.0f);
  clock.advance(5.0);
  buffer(0.6f); // 0.6 > 2.05 x (0.92 x 0.2 + 0.08 x 0.6)
  EXPECT_FLOAT_EQ(state.beat_envelope, 0.55f);
}

TEST_F(BeatTest, RefractoryTimeAndCap) {
  const struct {
    double gap;
    float envelope;
  } cases[] = {{0.5, 0.55f}, {0.75, 0.55f}, {0.8, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    state = AnalysisState(clock.now());
    buffer(0.5f);
    const Instant first = clock.now();
    clock.advance(c.gap);
    buffer(0.5f);
    const bool two_beats = c.envelope == 1.0f; // 0.55 + 0.55, capped at 1
    EXPECT_FLOAT_EQ(state.beat_envelope, c.envelope);
    EXPECT_EQ(*state.last_beat_at, two_beats ? clock.now() : first);
  }
}

TEST_F(AnalysisTest, BeatEnvelopeDecaysPerSecondOfFrames) {
  feed_level(0.5f);
  frame_after(0.0);
  const struct {
    double at;
    float beat;
  } checkpoints[] = {{0.3, 0.55f - 0.85f * 0.3f}, {0.6, 0.55f - 0.85f * 0.6f}, {0.7, 0.0f}, {2.0, 0.0f}};
  double elapsed = 0.0;
  for (const auto& c : checkpoints) {
    SCOPED_TRACE(c.at);
    const AudioFeatures f = run_frames(c.at - elapsed);
    elapsed = c.at;
    EXPECT_NEAR(f.beat, c.beat, 1e-4);
  }
}

// The instant a beat triggered is kept for measuring: the arrival of its buffer, not of a later
// buffer that stood out within the refractory time, nor of a frame.
TEST_F(AnalysisTest, TellsWhenTheLatestBeatArrived) {
  EXPECT_FALSE(shared.last_beat_at());
  clock.advance(0.1);
  feed_level(0.5f);
  const Instant first = clock.now();
  frame_after(0.2);
  feed_level(0.9f); // within the refractory time: no beat
  EXPECT_EQ(shared.last_beat_at(), first);
  clock.advance(0.8);
  feed_level(0.9f);
  EXPECT_EQ(shared.last_beat_at(), clock.now());
}

TEST_F(AnalysisTest, LongFrameCountsAsHalfASecond) {
  feed_level(0.5f);
  frame_after(0.0);
  clock.advance(0.8);
  feed_level(0.9f);                         // a second beat: envelope 1.0 (capped), level 0.9
  const AudioFeatures f = frame_after(1.2); // 2 s since the previous frame
  EXPECT_FLOAT_EQ(f.beat, 1.0f - 0.425f);
  EXPECT_NEAR(f.pulse, 8.0 * 0.9 * (1.0 - std::exp(-1.5)), 1e-5);
}

TEST_F(AnalysisTest, FirstFrameUsesTimeSinceOpeningCapped) {
  feed_level(0.5f);
  const AudioFeatures f = frame_after(10.0);
  EXPECT_NEAR(f.pulse, 8.0 * 0.5 * (1.0 - std::exp(-1.5)), 1e-5);
  EXPECT_NEAR(f.beat, 0.55 - 0.425, 1e-6);
}

} // namespace
} // namespace morvelle
