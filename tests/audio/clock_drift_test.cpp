#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/clock_drift.hpp"
#include "fake_clock.hpp"

namespace morvelle {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kVideoFrame = 1.0 / 60.0;

// A device whose clock runs `ratio` x the nominal rate, handing over what it played every `every`
// seconds, each hand-over late by a pseudo-random delay of up to `max_delay`.
struct Device {
  double ratio = 1.0;
  double every = 0.01;
  double max_delay = 0.008;
};

// Where the picture and the sound of the device's frames part: the time of the output frame a
// device frame lands on, minus the time that frame was played.
class DriftRun {
public:
  explicit DriftRun(const Device& device) : device_(device), drift_(kRate, 1, clock_.now()) {}

  // Runs until `until` seconds after the start; returns the offset at the last hand-over.
  double run_until(double until) {
    while (played_seconds_ + device_.every <= until) {
      played_seconds_ += device_.every;
      const auto played = static_cast<std::uint64_t>(played_seconds_ * kRate * device_.ratio);
      const std::size_t frames = played - handed_;
      handed_ = played;
      seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
      const double delay = device_.max_delay * static_cast<double>(seed_ >> 11) / 9007199254740992.0;
      const double arrival = std::max(played_seconds_ + delay, last_arrival_);
      clock_.advance(arrival - last_arrival_);
      last_arrival_ = arrival;
      input_.assign(frames, 0.0f);
      const auto out = drift_.convert(input_, clock_.now());
      (void)out;
    }
    // The device frame the next output frame comes from, played at frame / device rate; that
    // output frame is shown at output index / nominal rate.
    const double played_at = drift_.next_position() / (kRate * device_.ratio);
    const double shown_at = static_cast<double>(drift_.output_frames()) / kRate;
    return shown_at - played_at;
  }

  const ClockDrift& drift() const { return drift_; }

private:
  Device device_;
  test::FakeClock clock_;
  ClockDrift drift_;
  std::uint64_t handed_ = 0;
  double played_seconds_ = 0.0;
  double last_arrival_ = 0.0;
  std::uint64_t seed_ = 12345;
  std::vector<float> input_;
};

// Picture and sound keep the distance they had at the start of a recording to within a video
// frame over an hour, whether the device runs fast, slow or on time, steadily or in lumps.
TEST(ClockDrift, AnHourLaterPictureAndSoundAreStillTogether) {
  const struct {
    const char* name;
    Device device;
  } cases[] = {
      {"on time", {1.0, 0.01, 0.008}},
      {"1 % fast", {1.01, 0.01, 0.008}},
      {"1 % slow", {0.99, 0.01, 0.008}},
      {"100 ppm fast", {1.0001, 0.01, 0.008}},
      {"30 ppm slow, 200 ms lumps", {0.99997, 0.2, 0.02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriftRun run(c.device);
    // The recording starts once the capture has run a little while.
    const double at_start = run.run_until(20.0);
    EXPECT_NEAR(run.drift().step(), c.device.ratio, 0.001);
    double worst = 0.0;
    for (double t = 60.0; t <= 3600.0; t += 60.0)
      worst = std::max(worst, std::abs(run.run_until(t) - at_start));
    EXPECT_LT(worst, kVideoFrame);
  }
}

// Resampling keeps the shape of the sound: a ramp stays a ramp through every buffer boundary.
TEST(ClockDrift, ResampledSoundIsContinuous) {
  test::FakeClock clock;
  ClockDrift drift(kRate, 2, clock.now());
  std::vector<float> out;
  float next = 0.0f;
  for (int i = 0; i < 300; ++i) {
    std::vector<float> in;
    for (int k = 0; k < 480; ++k, next += 1.0f / 65536.0f) {
      in.push_back(next);
      in.push_back(-next);
    }
    clock.advance(0.01 / 1.01); // a device 1 % fast
    const auto converted = drift.convert(in, clock.now());
    out.insert(out.end(), converted.begin(), converted.end());
  }
  ASSERT_GT(out.size(), 4u);
  for (std::size_t i = 2; i < out.size(); i += 2) {
    const float step = out[i] - out[i - 2];
    EXPECT_GT(step, 0.0f) << i;
    EXPECT_LT(step, 1.03f / 65536.0f) << i;
    EXPECT_EQ(out[i + 1], -out[i]) << i;
  }
}

} // namespace
} // namespace morvelle
