#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio/endpoint_watcher_windows.hpp"
#include "audio/wasapi_capture.hpp"
#include "audio/wasapi_com_windows.hpp"
#include "host.hpp"
#include "platform/win_handle.hpp"
#include "support/temp_dir.hpp"

// The WASAPI capture loop for real, under Wine with its PulseAudio driver and a private sound
// server run by the Linux side (tests/wine). Wine has no loopback capture, so the capture opens
// the default *input* endpoint, which the Linux side makes the monitor of the default sink: what
// is played into that sink arrives as a loopback stream would. The server's sink runs at 44.1 kHz
// so the format seen here is shown to come from the device. The last test stops the server.
namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Host;

constexpr std::uint32_t kSinkRate = 44100;
constexpr std::uint16_t kSinkChannels = 2;
// Wine's streams deliver nothing for about 1.4 s after they start; a phase of a test begins
// once that has passed.
constexpr auto kSettle = 2s;

std::vector<float> read_samples(const fs::path& path) {
  const std::string bytes = test::read_file(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Per-channel RMS over the 10 ms windows that carry the tone (a sine never has two frames in a row
// that are exactly zero; silence filled in always has), and how much tone that was, in seconds.
struct ToneLevels {
  double left = 0.0, right = 0.0, seconds = 0.0;
};
ToneLevels tone_levels(const std::vector<float>& samples) {
  const std::size_t window = kSinkChannels * kSinkRate / 100;
  double left = 0.0, right = 0.0;
  std::size_t frames = 0;
  for (std::size_t w = 0; w + window <= samples.size(); w += window) {
    bool silent = false;
    for (std::size_t i = w; i + 3 < w + window; i += 2)
      silent =
          silent || (samples[i] == 0.0f && samples[i + 1] == 0.0f && samples[i + 2] == 0.0f && samples[i + 3] == 0.0f);
    if (silent) continue;
    for (std::size_t i = w; i < w + window; i += 2, ++frames) {
      left += double(samples[i]) * samples[i];
      right += double(samples[i + 1]) * samples[i + 1];
    }
  }
  if (frames == 0) return {};
  return {std::sqrt(left / frames), std::sqrt(right / frames), static_cast<double>(frames) / kSinkRate};
}

Result<OpenedStream> open_input(bool event_driven = true) {
  return open_wasapi_capture(real_now, {WasapiEndpoint::DefaultInput, event_driven});
}

class WasapiCapture : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Host::present()) << "run by the Linux side (tests/wine), not alone"; }
  std::string sink() const { return Host::value("MORVELLE_SINK"); }
  Status play(double frequency, double left, double right, std::chrono::milliseconds length,
              const std::string& into = {}) {
    return Host::request({"play", into.empty() ? sink() : into, std::to_string(frequency), std::to_string(left),
                          std::to_string(right), std::to_string(length.count())});
  }
  test::TempDir dir;
};

TEST_F(WasapiCapture, WineRefusesLoopbackAndTheReasonIsGiven) {
  // On Windows this is the program's own endpoint; Wine 8 answers AUDCLNT_E_WRONG_ENDPOINT_TYPE.
  auto opened = open_wasapi_capture(real_now, {});
  ASSERT_FALSE(opened) << "Wine has loopback capture now: run the program's endpoint here too";
  EXPECT_EQ(opened.error().to_string(), "wrong endpoint type for loopback (HRESULT 0x88890003)");
}

TEST_F(WasapiCapture, ToneArrivesWithItsLevelPerChannelEventDrivenAndOnATimer) {
  for (const bool event_driven : {true, false}) {
    SCOPED_TRACE(event_driven ? "event-driven" : "timer");
    auto opened = open_input(event_driven);
    ASSERT_TRUE(opened) << opened.error().to_string();
    // The mix format is the sink's, as 32-bit float: the one sample type that gives these levels.
    EXPECT_EQ(opened->sample_rate, kSinkRate);
    EXPECT_EQ(opened->channels, kSinkChannels);
    std::this_thread::sleep_for(kSettle);

    const auto path = dir / (event_driven ? "event.f32le" : "timer.f32le");
    ASSERT_TRUE(opened->shared->start_tap(path));
    // Left and right differ, so a swapped or mis-strided channel order shows.
    ASSERT_TRUE(play(440.0, 0.5, 0.25, 1500ms));
    std::this_thread::sleep_for(2500ms);
    opened->shared->stop_tap();

    const ToneLevels levels = tone_levels(read_samples(path));
    EXPECT_GT(levels.seconds, 1.0) << "less than a second of the tone arrived";
    EXPECT_NEAR(levels.left, 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(levels.right, 0.25 / std::sqrt(2.0), 0.01);
  }
}

TEST_F(WasapiCapture, TapKeepsRealTimeLengthWhilePlayingAndWhileIdle) {
  auto opened = open_input();
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::this_thread::sleep_for(kSettle);
  const double bytes_per_second = double(kSinkRate) * kSinkChannels * sizeof(float);
  const struct {
    const char* name;
    bool play;
    bool suspend;
  } phases[] = {{"playing", true, false}, {"idle sink", false, false}, {"suspended sink", false, true}};
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.name);
    // Suspended, the monitor delivers nothing at all: only the silence filled in keeps the length.
    if (phase.suspend) ASSERT_TRUE(Host::request({"pactl", "suspend-sink", sink(), "1"}));
    const auto path = dir / (std::string(phase.name) + ".f32le");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(opened->shared->start_tap(path));
    if (phase.play) ASSERT_TRUE(play(330.0, 0.3, 0.3, 2000ms));
    std::this_thread::sleep_for(2000ms);
    opened->shared->stop_tap();
    const double elapsed = seconds_since(start);
    const auto size = static_cast<double>(fs::file_size(path));
    EXPECT_GT(size, (elapsed - 0.3) * bytes_per_second);
    EXPECT_LT(size, (elapsed + 0.3) * bytes_per_second);
  }
  ASSERT_TRUE(Host::request({"pactl", "suspend-sink", sink(), "0"}));
}

TEST_F(WasapiCapture, DestroyingTheCaptureEndsItsThread) {
  auto opened = open_input();
  ASSERT_TRUE(opened) << opened.error().to_string();
  const auto shared = opened->shared;
  opened->shared.reset();
  EXPECT_EQ(shared.use_count(), 2) << "the capture thread holds the other handle";
  opened->stream.reset();
  EXPECT_EQ(shared.use_count(), 1) << "the capture thread has ended";
}

TEST_F(WasapiCapture, ANewDefaultInputIsHeard) {
  // A second sink; its monitor becomes the default input while the capture runs.
  const std::string other = "morvelle_other_sink";
  ASSERT_TRUE(Host::request({"pactl", "load-module", "module-null-sink", "sink_name=" + other,
                             "rate=" + std::to_string(kSinkRate), "channels=2", "format=float32le"}));
  auto opened = open_input();
  ASSERT_TRUE(opened) << opened.error().to_string();

  // Whether Wine tells its clients about the change, watched beside the capture.
  const ComApartment com;
  ComPtr<IMMDeviceEnumerator> enumerator;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                         __uuidof(IMMDeviceEnumerator), enumerator.assign_void())));
  const platform::WinHandle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const auto watcher = ComPtr<EndpointWatcher>::adopt(new EndpointWatcher(changed.get(), eCapture));
  ASSERT_TRUE(SUCCEEDED(enumerator->RegisterEndpointNotificationCallback(watcher.get())));

  std::this_thread::sleep_for(kSettle);
  ASSERT_TRUE(Host::request({"pactl", "set-default-source", other + ".monitor"}));
  const bool notified = WaitForSingleObject(changed.get(), 3000) == WAIT_OBJECT_0;
  enumerator->UnregisterEndpointNotificationCallback(watcher.get());
  std::this_thread::sleep_for(kSettle);

  const auto path = dir / "other.f32le";
  ASSERT_TRUE(opened->shared->start_tap(path));
  ASSERT_TRUE(play(440.0, 0.2, 0.4, 1500ms, other));
  std::this_thread::sleep_for(2500ms);
  opened->shared->stop_tap();
  ASSERT_TRUE(Host::request({"pactl", "set-default-source", sink() + ".monitor"}));

  const ToneLevels levels = tone_levels(read_samples(path));
  EXPECT_GT(levels.seconds, 1.0) << "the capture did not hear the new default input";
  EXPECT_NEAR(levels.left, 0.2 / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(levels.right, 0.4 / std::sqrt(2.0), 0.01);
  std::cout << "Wine " << (notified ? "delivered" : "did not deliver")
            << " OnDefaultDeviceChanged for the new default input\n";
}

// Stops the sound server: keep it last.
TEST_F(WasapiCapture, AVanishedServerIsReportedOnceAndSilenceCarriesOn) {
  auto opened = open_input();
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::this_thread::sleep_for(kSettle);
  ASSERT_TRUE(play(440.0, 0.7, 0.7, 20'000ms));
  const auto loud = [&] { return opened->shared->sample_features().pulse > 2.0f; };
  const auto quiet = [&] { return opened->shared->sample_features().pulse < 0.01f; };
  const auto wait_for = [](auto condition, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    return condition();
  };
  ASSERT_TRUE(wait_for(loud, 15s));

  testing::internal::CaptureStderr();
  ASSERT_TRUE(Host::request({"stop-server"}));
  EXPECT_TRUE(wait_for(quiet, 15s));
  std::this_thread::sleep_for(5s); // long enough for a few attempts to open the device again
  const auto path = dir / "after.f32le";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(opened->shared->start_tap(path));
  std::this_thread::sleep_for(1s);
  opened->shared->stop_tap();
  const double elapsed = seconds_since(start);
  opened->stream.reset();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(err.rfind("audio capture error: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const double bytes_per_second = double(kSinkRate) * kSinkChannels * sizeof(float);
  EXPECT_NEAR(static_cast<double>(fs::file_size(path)) / bytes_per_second, elapsed, 0.3);
}

} // namespace
} // namespace morvelle
