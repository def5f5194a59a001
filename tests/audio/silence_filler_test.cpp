#include <gtest/gtest.h>

#include <cstdint>

#include "audio/silence_filler.hpp"
#include "fake_clock.hpp"

namespace morvelle {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kTick = 0.025;

// A filler ticked like a back end does, with data arriving as a test dictates.
class SilenceFillerTest : public testing::Test {
protected:
  test::FakeClock clock;
  SilenceFiller filler{kRate, clock.now()};
  std::uint64_t real = 0;
  std::uint64_t silence = 0;
  std::uint64_t silence_calls = 0;

  // `seconds` of ticks; `data_every` > 0 delivers data_ratio x real time in chunks that often.
  void run(double seconds, double data_every = 0.0, double data_ratio = 1.0) {
    double next_data = data_every;
    double owed_frames = 0.0; // fractions of a frame carried to the next chunk
    for (double t = 0.0; t < seconds - 1e-9; t += kTick) {
      clock.advance(kTick);
      if (data_every > 0.0 && t + kTick >= next_data) {
        owed_frames += data_every * kRate * data_ratio;
        const auto frames = static_cast<std::size_t>(owed_frames);
        owed_frames -= static_cast<double>(frames);
        deliver(frames);
        next_data += data_every;
      }
      tick();
    }
  }
  // Real data as the back end hands it on: without the frames the filler drops.
  void deliver(std::size_t frames) {
    const std::size_t skip = filler.on_data(frames, clock.now());
    ASSERT_LE(skip, frames);
    real += frames - skip;
  }
  void tick() {
    if (const std::size_t owed = filler.silence_due(clock.now()); owed > 0) {
      silence += owed;
      ++silence_calls;
    }
  }
  std::uint64_t total() const { return real + silence; }
};

TEST_F(SilenceFillerTest, SteadyDataNeedsNoSilence) {
  run(10.0, 0.025);
  EXPECT_EQ(silence, 0u);
}

TEST_F(SilenceFillerTest, NothingAtAllIsFilledToWallClockLength) {
  run(5.0);
  EXPECT_NEAR(static_cast<double>(total()), 5.0 * kRate, kRate * 0.001);
  // After the first quiet gap silence comes every tick.
  EXPECT_GE(silence_calls, static_cast<std::uint64_t>((5.0 - 0.1) / kTick) - 1);
}

TEST_F(SilenceFillerTest, StreamThatStopsIsContinuedWithSilence) {
  run(2.0, 0.025);
  EXPECT_EQ(silence, 0u);
  run(3.0);
  EXPECT_NEAR(static_cast<double>(total()), 5.0 * kRate, kRate * 0.001);
}

TEST_F(SilenceFillerTest, DeviceClockAheadBuildsNoCredit) {
  run(3.0, 0.025, 1.01); // 30 ms more than real time
  const std::uint64_t before = total();
  run(2.0);
  // The silence covers the full two quiet seconds, not two seconds minus the surplus.
  EXPECT_NEAR(static_cast<double>(total() - before), 2.0 * kRate, kRate * 0.001);
}

TEST_F(SilenceFillerTest, TrickleIsToppedUpToRealTime) {
  run(6.0, 0.025, 0.1); // data keeps coming, at a tenth of real time
  EXPECT_GT(silence, 0u);
  EXPECT_GE(static_cast<double>(total()), 6.0 * kRate - kRate * 0.25 - 1);
  // Trickled data that lands after a top-up counts on top; it stays small.
  EXPECT_LE(static_cast<double>(total()), 6.0 * kRate + kRate * 0.1);
}

TEST_F(SilenceFillerTest, LongStallIsFilledOnlyUpToTheCatchUpLimit) {
  run(1.0, 0.025);
  clock.advance(60.0);
  const std::size_t owed = filler.silence_due(clock.now());
  EXPECT_EQ(owed, 5u * kRate);
  // Then it carries on from the present.
  clock.advance(0.2);
  EXPECT_NEAR(static_cast<double>(filler.silence_due(clock.now())), 0.2 * kRate, 1.0);
}

TEST_F(SilenceFillerTest, ShortPausesInTheDataAreNotFilled) {
  for (int i = 0; i < 40; ++i) {
    clock.advance(0.06); // a late buffer, but within the quiet gap
    EXPECT_EQ(filler.on_data(static_cast<std::size_t>(0.06 * kRate), clock.now()), 0u);
    EXPECT_EQ(filler.silence_due(clock.now()), 0u);
  }
}

// A sound card whose clock runs a little slower or faster than the system's: its stream is never
// interrupted by silence, however long it plays, and a pause is still filled at its real length.
TEST_F(SilenceFillerTest, NearRealTimeDriftIsTheDevicesClockNotAGap) {
  for (const double ratio : {0.9999, 0.99995, 1.0001}) {
    SCOPED_TRACE(ratio);
    filler = SilenceFiller{kRate, clock.now()};
    real = silence = 0;
    run(2 * 3600.0, kTick, ratio);
    EXPECT_EQ(silence, 0u);
    const std::uint64_t before = total();
    run(2.0);
    EXPECT_NEAR(static_cast<double>(total() - before), 2.0 * kRate, kRate * 0.03);
  }
}

TEST_F(SilenceFillerTest, TrickleAfterFlowingDataIsToppedUpToo) {
  run(3.0, 0.025);
  run(4.0, 0.025, 0.1);
  EXPECT_GT(silence, 0u);
  EXPECT_NEAR(static_cast<double>(total()), 7.0 * kRate, kRate * 0.25);
}

// A capture thread that stalls longer than the quiet gap gets the gap filled; the late data that
// then arrives in a burst stands for the same time and must not lengthen the sound.
TEST_F(SilenceFillerTest, LateDataAfterAStallKeepsTheLengthRight) {
  for (const int packets : {1, 15}) {
    SCOPED_TRACE(packets);
    filler = SilenceFiller{kRate, clock.now()};
    real = silence = 0;
    run(1.0, 0.025);
    for (int i = 0; i < 6; ++i) { // 150 ms without data
      clock.advance(kTick);
      tick();
    }
    EXPECT_GT(silence, 0u) << "the stall was filled";
    const auto late = static_cast<std::size_t>(0.15 * kRate);
    for (int i = 0; i < packets; ++i)
      deliver(late / packets);
    EXPECT_NEAR(static_cast<double>(total()), 1.15 * kRate, 1.0 * packets);
    run(1.0, 0.025);
    EXPECT_NEAR(static_cast<double>(total()), 2.15 * kRate, 1.0 * packets);
  }
}

} // namespace
} // namespace morvelle
