#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio/capture_loop.hpp"
#include "audio/capture_thread.hpp"
#include "fake_devices.hpp"
#include "support/temp_dir.hpp"

// Following the default device, with a fake system whose devices play known sines in their own
// formats and whose time is simulated: what reaches the tap shows which device was heard when,
// and whether the audio kept its wall-clock length across a switch.
namespace morvelle {
namespace {

using namespace std::chrono_literals;
using test::FakeDevice;

constexpr std::uint32_t kRate = 48000; // the first device's, kept for the capture's life
constexpr std::uint16_t kChannels = 2;
constexpr double kSwitchAt = 2.0;
constexpr double kRunFor = 5.0;
// The tap may end up to a packet or two off the simulated time.
constexpr double kLengthSlack = 0.03;

Nanos seconds(double s) { return std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(s)); }

std::vector<float> read_samples(const std::filesystem::path& path) {
  const std::string bytes = test::read_file(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float)); // little-endian machines
  return values;
}

// RMS of one output channel over [from, to) seconds of the tap.
double rms(const std::vector<float>& samples, int channel, double from, double to) {
  const auto first = static_cast<std::size_t>(from * kRate);
  const auto last = std::min(static_cast<std::size_t>(to * kRate), samples.size() / kChannels);
  double sum = 0.0;
  for (std::size_t i = first; i < last; ++i)
    sum += double(samples[i * kChannels + channel]) * samples[i * kChannels + channel];
  return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

// The quietest 10 ms of one channel in [from, to): a gap in the sound shows as 0.
double quietest_window(const std::vector<float>& samples, int channel, double from, double to) {
  double quietest = 1e9;
  for (double t = from; t + 0.01 <= to; t += 0.01)
    quietest = std::min(quietest, rms(samples, channel, t, t + 0.01));
  return quietest;
}

double sine_rms(double amplitude) { return amplitude / std::sqrt(2.0); }

// A fake system with two stereo devices, "speakers" the default, and a capture loop run on the
// test's thread in simulated time.
struct Rig {
  Rig() {
    source.devices["speakers"] = FakeDevice{{kRate, kChannels, SampleFormat::F32}, {0.5f, 0.25f}};
    source.devices["headphones"] = FakeDevice{{kRate, kChannels, SampleFormat::F32}, {0.2f, 0.4f}};
  }

  // Makes `name` the default device at `at` seconds, with a notification.
  void switch_to(const std::string& name, double at) {
    source.at(seconds(at), [this, name] {
      source.default_name = name;
      return true;
    });
  }

  // Runs the capture for `length` of simulated time with the tap open on `path`; the tap's samples.
  std::vector<float> run(double length, const std::filesystem::path& path) {
    source.stop_at(seconds(length));
    auto first = source.open_default();
    EXPECT_TRUE(first);
    if (!first) return {};
    CaptureLoop loop(source, shared, std::move(*first), clock.fn());
    shape = loop.shape();
    // The simulated clock runs faster than the tap's writer: it waits for room.
    EXPECT_TRUE(shared.start_tap(path, std::nullopt, {.wait_when_full = true}));
    loop.run();
    shared.stop_tap();
    EXPECT_EQ(source.record->live_streams, 0) << "the loop releases its stream";
    return read_samples(path);
  }

  test::SimClock clock;
  test::FakeSource source{clock};
  AudioShared shared{clock.fn()};
  StreamShape shape;
};

void expect_real_time(const std::vector<float>& samples, double length) {
  EXPECT_NEAR(static_cast<double>(samples.size() / kChannels) / kRate, length, kLengthSlack);
}

class CaptureSwitchTest : public testing::Test {
protected:
  std::vector<float> run(double length) { return rig.run(length, dir / "tap.f32le"); }

  test::TempDir dir;
  Rig rig;
  test::FakeSource& source = rig.source;
};

TEST_F(CaptureSwitchTest, ANewDefaultDeviceIsHeardInTheFirstDevicesFormat) {
  const struct {
    const char* name;
    FakeDevice device;
    double left, right; // expected RMS per output channel
  } cases[] = {
      {"same format", {{48000, 2, SampleFormat::F32}, {0.2f, 0.4f}}, sine_rms(0.2), sine_rms(0.4)},
      {"mono I16 at 44.1 kHz, spread to both", {{44100, 1, SampleFormat::I16}, {0.3f}}, sine_rms(0.3), sine_rms(0.3)},
      {"six U16 channels, surplus dropped",
       {{48000, 6, SampleFormat::U16}, {0.1f, 0.3f, 0.9f, 0.9f, 0.9f, 0.9f}},
       sine_rms(0.1),
       sine_rms(0.3)},
      {"stereo at 96 kHz", {{96000, 2, SampleFormat::F32}, {0.6f, 0.15f}}, sine_rms(0.6), sine_rms(0.15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.source.devices["new"] = c.device;
    rig.switch_to("new", kSwitchAt);
    const auto samples = rig.run(kRunFor, dir / (std::string(c.name) + ".f32le"));

    EXPECT_EQ(rig.source.record->opens, 2);
    EXPECT_EQ(rig.shape.sample_rate, kRate);
    EXPECT_EQ(rig.shape.channels, kChannels);
    expect_real_time(samples, kRunFor);
    EXPECT_NEAR(rms(samples, 0, 0.5, kSwitchAt - 0.1), sine_rms(0.5), 0.01);
    EXPECT_NEAR(rms(samples, 1, 0.5, kSwitchAt - 0.1), sine_rms(0.25), 0.01);
    EXPECT_NEAR(rms(samples, 0, kSwitchAt + 0.2, kRunFor - 0.1), c.left, 0.01);
    EXPECT_NEAR(rms(samples, 1, kSwitchAt + 0.2, kRunFor - 0.1), c.right, 0.01);
    // The change itself leaves no hole.
    EXPECT_GT(quietest_window(samples, 0, 0.1, kRunFor - 0.1), 0.05);
  }
}

TEST_F(CaptureSwitchTest, SilenceCoversANewDeviceThatIsSlowToDeliver) {
  // Like Wine's streams, which deliver nothing for about 1.4 s after they start.
  source.devices["headphones"].start_delay = seconds(1.4);
  rig.switch_to("headphones", kSwitchAt);
  const auto samples = run(kRunFor);
  expect_real_time(samples, kRunFor);
  EXPECT_EQ(rms(samples, 0, kSwitchAt + 0.15, kSwitchAt + 1.35), 0.0);
  EXPECT_NEAR(rms(samples, 1, kSwitchAt + 1.5, kRunFor - 0.1), sine_rms(0.4), 0.01);
}

TEST_F(CaptureSwitchTest, ANotificationThatLeavesTheDefaultAloneKeepsTheStream) {
  source.at(seconds(1.0), [] { return true; });
  const auto samples = run(3.0);
  EXPECT_EQ(source.record->opens, 1);
  expect_real_time(samples, 3.0);
  EXPECT_GT(quietest_window(samples, 0, 0.1, 2.9), 0.3);
}

TEST_F(CaptureSwitchTest, AnUnusableDeviceIsReportedOnceAndTheNextChangeRecovers) {
  source.devices["hdmi"] = FakeDevice{{kRate, kChannels, SampleFormat::I32}, {0.9f}};
  rig.switch_to("hdmi", 1.0);
  source.at(seconds(1.5), [] { return true; }); // more notifications while it is the default
  source.at(seconds(2.0), [] { return true; });
  rig.switch_to("headphones", 3.0);
  testing::internal::CaptureStderr();
  const auto samples = run(kRunFor);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, "audio capture error: kan default output config niet ophalen: ongesteund sample format: I32\n");
  EXPECT_EQ(source.record->opens, 5); // the first, three tries on hdmi, the headphones
  expect_real_time(samples, kRunFor);
  EXPECT_EQ(rms(samples, 0, 1.15, 2.95), 0.0) << "nothing of the unusable device";
  EXPECT_NEAR(rms(samples, 0, 3.2, kRunFor - 0.1), sine_rms(0.2), 0.01);
  EXPECT_NEAR(rms(samples, 1, 3.2, kRunFor - 0.1), sine_rms(0.4), 0.01);
}

TEST_F(CaptureSwitchTest, AStreamThatEndsUnannouncedIsReopenedQuietly) {
  // The device's format changes: its stream ends, and no notification is left to act on (it
  // came while the old stream still ran). Meanwhile the device is briefly not there at all.
  source.at(seconds(1.0), [&] {
    source.devices["speakers"].lost = true;
    return false;
  });
  source.at(seconds(1.5), [&] {
    source.devices["speakers"] = FakeDevice{{44100, 2, SampleFormat::F32}, {0.3f, 0.1f}};
    return false;
  });
  testing::internal::CaptureStderr();
  const auto samples = run(kRunFor);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, "audio capture error: fake device speakers is gone\n");
  EXPECT_EQ(source.record->opens, 3); // the first, one try right after the end, one after kReopenInterval
  expect_real_time(samples, kRunFor);
  const double reopened = 1.0 + std::chrono::duration<double>(CaptureLoop::kReopenInterval).count();
  EXPECT_EQ(rms(samples, 0, 1.15, reopened - 0.05), 0.0);
  EXPECT_NEAR(rms(samples, 0, reopened + 0.2, kRunFor - 0.1), sine_rms(0.3), 0.01);
  EXPECT_NEAR(rms(samples, 1, reopened + 0.2, kRunFor - 0.1), sine_rms(0.1), 0.01);
}

TEST_F(CaptureSwitchTest, AStalledStreamIsReportedOnceAndReopenedUntilSoundComes) {
  // Wine's streams go quiet this way when the sound server goes away: no error, no data. The
  // device stays quiet through the first reopen.
  source.at(seconds(1.0), [&] {
    source.devices["speakers"].stalled = true;
    return false;
  });
  source.at(seconds(6.0), [&] {
    source.devices["speakers"].stalled = false;
    return false;
  });
  testing::internal::CaptureStderr();
  const auto samples = run(8.0);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, "audio capture error: the audio stream stopped delivering\n");
  EXPECT_EQ(source.record->opens, 2) << "reopened once the stall showed; that stream came back by itself";
  expect_real_time(samples, 8.0);
  EXPECT_EQ(rms(samples, 0, 1.15, 5.95), 0.0);
  EXPECT_NEAR(rms(samples, 0, 6.1, 7.9), sine_rms(0.5), 0.01);
}

// Without waiting for another notification: a new default that cannot be opened yet is tried
// again on the timer, and a stream whose reads keep failing (though its device claims to be
// there) is opened anew on it.
TEST_F(CaptureSwitchTest, FailuresAreRetriedOnTheTimer) {
  const struct {
    const char* name;
    std::string open_error; // until mended
    std::string read_error; // of every stream opened until mended
  } cases[] = {
      {"new default refuses to open", "busy", ""},
      {"reads keep failing", "", "read failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    auto& fake = fresh.source;
    fake.devices["headphones"].open_error = c.open_error;
    fake.devices["headphones"].read_error = c.read_error;
    fresh.switch_to("headphones", 1.0);
    fake.at(seconds(2.5), [&] { // mended, without a notification
      fake.devices["headphones"].open_error.clear();
      fake.devices["headphones"].read_error.clear();
      return false;
    });
    testing::internal::CaptureStderr();
    constexpr double kLength = 8.0;
    const auto samples = fresh.run(kLength, dir / "retry.f32le");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "audio capture error: " + c.open_error + c.read_error + "\n");
    expect_real_time(samples, kLength);
    // Back within two of the timer's intervals: a failing stream is given one.
    const double back = 2.5 + 2 * std::chrono::duration<double>(CaptureLoop::kReopenInterval).count() + 0.1;
    EXPECT_NEAR(rms(samples, 0, back, kLength - 0.1), sine_rms(0.2), 0.01);
    EXPECT_NEAR(rms(samples, 1, back, kLength - 0.1), sine_rms(0.4), 0.01);
  }
}

// The capture thread, with the fake devices in (mostly) real time.
TEST(CaptureThread, StartFailsWithTheReasonAndLeavesNothingRunning) {
  const struct {
    const char* name;
    std::string default_name;
    SampleFormat format;
    std::string open_error;
    std::string error;
  } cases[] = {
      {"32-bit integer device", "speakers", SampleFormat::I32, "", "ongesteund sample format: I32"},
      {"no default device", "", SampleFormat::F32, "", "geen default audio-output (loopback) gevonden"},
      {"stream refused", "speakers", SampleFormat::F32, "refused", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimClock clock;
    auto source = std::make_unique<test::FakeSource>(clock);
    auto& fake = *source;
    const auto record = fake.record;
    fake.devices["speakers"].format.sample_format = c.format;
    fake.devices["speakers"].open_error = c.open_error;
    fake.default_name = c.default_name;
    auto shared = std::make_shared<AudioShared>(clock.fn());
    auto capture = CaptureThread::start(std::move(source), shared, clock.fn());
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().to_string(), c.error);
    EXPECT_TRUE(record->closed);
    EXPECT_EQ(record->live_streams, 0);
    EXPECT_EQ(shared.use_count(), 1) << "the thread has let go of the shared state";
  }
}

TEST(CaptureThread, DestroyedWhileOpeningTheNewDeviceEndsClean) {
  test::SimClock clock;
  auto source = std::make_unique<test::FakeSource>(clock);
  auto& fake = *source;
  const auto record = fake.record;
  fake.devices["speakers"] = FakeDevice{};
  fake.devices["headphones"] = FakeDevice{};
  fake.real_wait = 1ms;
  auto shared = std::make_shared<AudioShared>(clock.fn());
  auto capture = CaptureThread::start(std::move(source), shared, clock.fn());
  ASSERT_TRUE(capture) << capture.error().to_string();
  EXPECT_EQ((*capture)->shape().sample_rate, 48000u);

  fake.real_open = 300ms;
  fake.default_name = "headphones";
  fake.notify_change();
  for (int waited = 0; !record->opening && waited < 10'000; ++waited)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(record->opening) << "the capture thread never opened the new device";
  capture->reset(); // the source goes with it
  EXPECT_TRUE(record->closed);
  EXPECT_EQ(record->live_streams, 0);
  EXPECT_EQ(shared.use_count(), 1);
}

// Kept trying, a capture that found no device at first starts once one is there: on the retry
// timer, not only on a notification, and says so.
TEST(CaptureThread, FirstOpenThatFailsIsRetriedEveryTwoSeconds) {
  test::SimClock clock;
  auto source = std::make_unique<test::FakeSource>(clock);
  auto& fake = *source;
  const auto record = fake.record;
  fake.real_wait = 1ms;
  fake.devices["speakers"] = FakeDevice{};
  fake.default_name = "";
  fake.at(3s, [&] {
    fake.default_name = "speakers"; // a device arrives without a notification
    return false;
  });
  auto shared = std::make_shared<AudioShared>(clock.fn());
  auto capture = CaptureThread::start(std::move(source), shared, clock.fn(), CaptureThread::FirstOpen::KeepTrying);
  ASSERT_TRUE(capture) << capture.error().to_string();
  EXPECT_EQ((*capture)->shape().sample_rate, 0u);
  EXPECT_FALSE(shared->take_status_change()) << "the first state is no change";
  for (int waited = 0; !shared->shape() && waited < 30'000; ++waited)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(shared->shape()) << "the capture never started";
  EXPECT_EQ(shared->shape()->sample_rate, 48000u);
  EXPECT_EQ(record->opens, 3) << "at the start, after 2 s and after 4 s";
  const auto change = shared->take_status_change();
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->running);
  capture->reset();
  EXPECT_TRUE(record->closed);
}

} // namespace
} // namespace morvelle
