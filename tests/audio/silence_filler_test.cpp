#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  bool last_kept = false; // whether the latest data kept any of its frames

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
    last_kept = skip < frames;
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

// A device that plays at real time and hands its sound over in lumps, each in several pieces
// that the back end receives a little apart. Tracks where each piece's last frame lands in the
// sound (real data kept plus silence) against the frame the device had played by then.
struct LumpyDevice {
  double lump = 0.2;   // seconds between hand-overs
  int pieces = 1;      // pieces per hand-over
  double spread = 0.0; // seconds between the pieces of one hand-over
  // How the backlog after a stall comes: in this many pieces, this far apart.
  int backlog_pieces = 1;
  double backlog_spread = 0.0;
};

class LumpySilenceFillerTest : public SilenceFillerTest {
protected:
  std::uint64_t played = 0;        // frames the device has played
  std::uint64_t handed = 0;        // of those, handed over
  double worst_misplacement = 0.0; // frames between a piece's place and its play time, at worst

  // `seconds` of device time, in hand-overs; with `ticking`, the back end ticks in between.
  void play(const LumpyDevice& device, double seconds, bool ticking = true) {
    for (double t = 0.0; t < seconds - 1e-9; t += device.lump) {
      for (double w = 0.0; w < device.lump - 1e-9; w += kTick) {
        clock.advance(kTick);
        played += static_cast<std::uint64_t>(kTick * kRate);
        if (ticking) tick();
      }
      hand_over(device);
    }
  }
  // Hands over everything played and not yet handed over, in `pieces` pieces `spread` apart.
  void hand_over(int pieces, double spread) {
    const std::uint64_t backlog = played - handed;
    for (int i = 0; i < pieces; ++i) {
      const std::uint64_t piece = backlog / pieces + (i + 1 == pieces ? backlog % pieces : 0);
      deliver(piece);
      handed += piece;
      // A piece that was kept ends where its last frame was played; dropped ones lie nowhere.
      if (last_kept) {
        const double off = std::abs(static_cast<double>(total()) - static_cast<double>(handed));
        worst_misplacement = std::max(worst_misplacement, off);
      }
      clock.advance(spread);
      played += static_cast<std::uint64_t>(spread * kRate);
    }
  }
  void hand_over(const LumpyDevice& device) { hand_over(device.pieces, device.spread); }
  // The device plays on for `seconds` while the program is stopped: nothing is handed over or
  // ticked. Afterwards the back end either ticks before it reads the backlog or reads first.
  void stall(const LumpyDevice& device, double seconds, bool tick_first) {
    clock.advance(seconds);
    played += static_cast<std::uint64_t>(seconds * kRate);
    if (tick_first) tick();
    hand_over(device.backlog_pieces, device.backlog_spread);
    tick();
  }
};

// A stream that flows at real time never gets silence, however lumpy, once its lumps are learnt;
// after a stall in any of them every later piece lands where it was played, whether the back end
// fills the stall before the backlog arrives or after, and however small the backlog's pieces are.
TEST_F(LumpySilenceFillerTest, LumpsFlowAndStallsKeepEverythingInPlace) {
  const struct {
    const char* name;
    LumpyDevice device;
    double stall;
    bool tick_first;
  } cases[] = {
      {"10 ms pieces", {0.025, 1, 0.0}, 0.0, true},
      {"200 ms lumps", {0.2, 1, 0.0}, 0.0, true},
      {"200 ms lumps in 20 pieces", {0.2, 20, 0.001}, 0.0, true},
      {"150 ms lumps in 5 pieces", {0.15, 5, 0.0}, 0.0, true},
      {"stall, filled first", {0.025, 1, 0.0}, 1.0, true},
      {"stall, backlog first", {0.025, 1, 0.0}, 1.0, false},
      {"stall, backlog in 33-frame pieces", {0.025, 1, 0.0, 1455, 0.00002}, 1.0, true},
      {"stall, backlog in 33-frame pieces first", {0.025, 1, 0.0, 1455, 0.00002}, 1.0, false},
      {"stall of lumpy stream, filled first", {0.2, 20, 0.001, 20, 0.001}, 1.0, true},
      {"long stall, backlog in pieces", {0.025, 1, 0.0, 200, 0.0001}, 4.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    filler = SilenceFiller{kRate, clock.now()};
    real = silence = played = handed = 0;
    worst_misplacement = 0.0;
    play(c.device, 2.0); // the lumps are learnt
    EXPECT_LE(worst_misplacement, c.device.lump * kRate * 1.05);
    const std::uint64_t silence_before = silence;
    worst_misplacement = 0.0;
    play(c.device, 3.0);
    EXPECT_EQ(silence, silence_before) << "silence while the stream flowed";
    if (c.stall > 0.0) {
      // The backlog's own old sound cannot all be placed (silence stood in for part of it); what
      // comes after it must be.
      stall(c.device, c.stall, c.tick_first);
      worst_misplacement = 0.0;
      play(c.device, 2.0);
    }
    // Each piece lands where it was played, give or take a piece, a tick or the time its
    // hand-over took (old sound kept while the backlog drains).
    const double piece = c.device.lump * kRate / c.device.pieces;
    const double drain = std::max(c.device.pieces * c.device.spread, c.device.backlog_pieces * c.device.backlog_spread);
    const double tolerance = std::max(piece, kTick * kRate) + drain * kRate + 1.0;
    EXPECT_LE(worst_misplacement, tolerance);
    EXPECT_NEAR(static_cast<double>(total()), static_cast<double>(handed), tolerance);
  }
}

} // namespace
} // namespace morvelle
