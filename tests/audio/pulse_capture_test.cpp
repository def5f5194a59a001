#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/loopback_capture.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

using namespace std::chrono_literals;

std::vector<float> read_samples(const std::filesystem::path& path) {
  const std::string bytes = test::read_file(path);
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4); // the test machine is little-endian
  return values;
}

// Threads of this process that carry the capture thread's name. (Counting all of them would also
// count helpers a sanitizer runtime starts on its own.)
std::size_t capture_thread_count() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    if (test::read_file(entry.path() / "comm") == "morvelle-audio\n") ++n;
  return n;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// More channels than a recording can carry are mixed down to stereo, and that sound arrives.
TEST(PulseCapture, ReportsTheDefaultSinksRateAndChannels) {
  const struct {
    test::PulseServer::Options config;
    std::uint16_t channels;
  } cases[] = {{{48000, 2, true}, 2}, {{44100, 1, true}, 1}, {{32000, 6, true}, 6}, {{48000, 12, true}, 2}};
  for (const auto& c : cases) {
    const auto& config = c.config;
    SCOPED_TRACE(testing::Message() << config.rate << " Hz / " << config.channels << " ch");
    test::PulseServer server(config);
    ASSERT_TRUE(server.ok()) << server.failure();
    auto capture = LoopbackCapture::open();
    ASSERT_TRUE(capture) << capture.error().to_string();
    EXPECT_EQ((*capture)->sample_rate(), config.rate);
    EXPECT_EQ((*capture)->channels(), c.channels);
    if (config.channels <= 8) continue;
    test::TempDir dir;
    const auto path = dir / "many.f32le";
    ASSERT_TRUE((*capture)->start_tap(path));
    auto player = server.play(server.write_tone(440.0, {0.5f}, 1000ms));
    ASSERT_TRUE(player->wait_for(20s).has_value()) << player->err();
    (*capture)->stop_tap();
    const auto samples = read_samples(path);
    for (std::size_t channel = 0; channel < 2; ++channel) {
      float loudest = 0.0f;
      for (std::size_t i = channel; i < samples.size(); i += 2)
        loudest = std::max(loudest, std::abs(samples[i]));
      EXPECT_GT(loudest, 0.1f) << "channel " << channel;
    }
  }
}

TEST(PulseCapture, StopsItsThreadWhenDestroyed) {
  test::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.failure();
  ASSERT_EQ(capture_thread_count(), 0u);
  {
    auto capture = LoopbackCapture::open();
    ASSERT_TRUE(capture) << capture.error().to_string();
    EXPECT_EQ(capture_thread_count(), 1u);
  }
  EXPECT_EQ(capture_thread_count(), 0u);
}

// Without a server or a sink the capture has no sound and says why (it keeps trying).
TEST(PulseCapture, NoServerMeansNoDefaultOutput) {
  test::TempDir dir;
  test::ScopedEnv no_server("PULSE_SERVER", "unix:" + (dir / "nothing-here").string());
  auto capture = LoopbackCapture::open();
  ASSERT_TRUE(capture) << capture.error().to_string();
  EXPECT_FALSE((*capture)->state().running);
  EXPECT_EQ((*capture)->state().reason.rfind("geen default audio-output (loopback) gevonden", 0), 0u);
}

TEST(PulseCapture, ServerWithoutSinkMeansNoDefaultOutput) {
  test::PulseServer server({48000, 2, false});
  ASSERT_TRUE(server.ok()) << server.failure();
  auto capture = LoopbackCapture::open();
  ASSERT_TRUE(capture) << capture.error().to_string();
  EXPECT_FALSE((*capture)->state().running);
  EXPECT_EQ((*capture)->state().reason, "geen default audio-output (loopback) gevonden");
}

// One server with a stereo float sink for the signal tests.
class PulseSignalTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.failure();
    auto opened = LoopbackCapture::open();
    ASSERT_TRUE(opened) << opened.error().to_string();
    capture = std::move(*opened);
  }

  test::PulseServer server;
  test::TempDir dir;
  std::unique_ptr<LoopbackCapture> capture;
};

TEST_F(PulseSignalTest, ToneArrivesWithItsLevelPerChannel) {
  // Left and right differ, so a swapped or mis-strided channel order shows.
  const auto tone = server.write_tone(440.0, {0.5f, 0.25f}, 1500ms);
  const auto path = dir / "tone.f32le";
  ASSERT_TRUE(capture->start_tap(path));
  auto player = server.play(tone);
  ASSERT_TRUE(player->wait_for(20s).has_value()) << player->err();
  std::this_thread::sleep_for(200ms);
  capture->stop_tap();

  const auto samples = read_samples(path);
  ASSERT_EQ(samples.size() % 2, 0u);
  // Only 10 ms windows that carry the tone count: silence before and after it (and any filled
  // in while the machine was too busy to deliver in time) would dilute the level.
  constexpr std::size_t kWindow = 2 * 480;
  double left = 0.0, right = 0.0;
  std::size_t frames = 0;
  for (std::size_t w = 0; w + kWindow <= samples.size(); w += kWindow) {
    // A sine never has two sample frames in a row that are exactly zero; silence always does.
    bool has_silence = false;
    for (std::size_t i = w; i + 3 < w + kWindow; i += 2)
      has_silence = has_silence ||
                    (samples[i] == 0.0f && samples[i + 1] == 0.0f && samples[i + 2] == 0.0f && samples[i + 3] == 0.0f);
    if (has_silence) continue;
    for (std::size_t i = w; i < w + kWindow; i += 2, ++frames) {
      left += double(samples[i]) * samples[i];
      right += double(samples[i + 1]) * samples[i + 1];
    }
  }
  ASSERT_GT(frames, 48000u / 2) << "less than half a second of tone arrived";
  EXPECT_NEAR(std::sqrt(left / frames), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(std::sqrt(right / frames), 0.25 / std::sqrt(2.0), 0.01);
}

TEST_F(PulseSignalTest, ToneDrivesPulseAndSilenceLetsItDecay) {
  const auto tone = server.write_tone(440.0, {0.7f}, 20'000ms);
  auto player = server.play(tone);
  EXPECT_TRUE(test::eventually([&] { return capture->sample_features().pulse > 2.0f; }, 15s));
  EXPECT_EQ(capture->sample_features().audio_active, 1.0f);
  // Suspended, the sink's monitor delivers nothing at all, though the tone still plays: only the
  // silence filled in for the missing time can bring the level down.
  ASSERT_TRUE(server.pactl({"suspend-sink", server.sink_name(), "1"}));
  EXPECT_TRUE(test::eventually([&] { return capture->sample_features().pulse < 0.01f; }, 15s));
}

TEST_F(PulseSignalTest, TapKeepsRealTimeLengthWhilePlayingAndWhileIdle) {
  const double bytes_per_second = 48000.0 * 2 * 4;
  const auto tone = server.write_tone(330.0, {0.3f}, 1500ms);
  const struct {
    const char* name;
    bool play;
    bool suspend;
  } phases[] = {{"playing", true, false}, {"idle sink", false, false}, {"suspended sink", false, true}};
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.name);
    if (phase.suspend) ASSERT_TRUE(server.pactl({"suspend-sink", server.sink_name(), "1"}));
    const auto path = dir / (std::string(phase.name) + ".f32le");
    std::unique_ptr<test::BackgroundChild> player;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture->start_tap(path));
    if (phase.play) player = server.play(tone);
    std::this_thread::sleep_for(1500ms);
    capture->stop_tap();
    const double elapsed = seconds_since(start);
    const auto size = static_cast<double>(std::filesystem::file_size(path));
    // The tail not yet filled when the tap closed is at most the quiet gap plus a tick or two.
    EXPECT_GT(size, (elapsed - 0.3) * bytes_per_second);
    EXPECT_LT(size, (elapsed + 0.3) * bytes_per_second);
  }
}

} // namespace
} // namespace morvelle

namespace morvelle {
namespace {

TEST(PulseCaptureServerLoss, IsReportedAndSilenceCarriesOn) {
  auto server = std::make_unique<test::PulseServer>();
  ASSERT_TRUE(server->ok()) << server->failure();
  auto opened = LoopbackCapture::open();
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto& capture = *opened;
  const auto tone = server->write_tone(440.0, {0.7f}, 20'000ms);
  auto player = server->play(tone);
  ASSERT_TRUE(test::eventually([&] { return capture->sample_features().pulse > 2.0f; }, 15s));

  testing::internal::CaptureStderr();
  player.reset();
  server.reset(); // the sound server goes away under the running stream
  EXPECT_TRUE(test::eventually([&] { return capture->sample_features().pulse < 0.01f; }, 15s));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("audio capture error: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

} // namespace
} // namespace morvelle
