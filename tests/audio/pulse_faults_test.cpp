// The capture against a real private sound server under the faults users meet: a stopped
// program, a lumpy or drifting device, bad samples, a server that goes and comes back, or is not
// there yet. The sound is checked against what was played.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/capture_stream.hpp"
#include "audio/loopback_capture.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
// A sample lands within one capture buffer of its time.
constexpr double kBufferFrames = static_cast<double>(kSilenceChunkFrames);
constexpr double kVideoFrameSeconds = 1.0 / 60.0;
// Clicks come at an interval no stall length used here is a multiple of.
constexpr double kClickEvery = 0.27;
constexpr float kClickLevel = 0.9f;
constexpr float kOnsetLevel = 0.6f;

std::vector<float> read_samples(const std::filesystem::path& path) {
  const std::string bytes = test::read_file(path);
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4); // the test machine is little-endian
  return values;
}

void write_samples(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

// `seconds` of a quiet tone (so that any filled-in silence shows as exact zeros) with a 2 ms click
// every kClickEvery, in stereo.
std::vector<float> click_track(double seconds, float tone = 0.2f) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  const auto click_frames = static_cast<std::size_t>(0.002 * kRate);
  std::vector<float> samples;
  samples.reserve(frames * kChannels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double in_interval = std::fmod(t, kClickEvery) * kRate;
    float value = tone * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * t));
    if (in_interval < static_cast<double>(click_frames)) value = kClickLevel;
    for (std::uint16_t c = 0; c < kChannels; ++c)
      samples.push_back(value);
  }
  return samples;
}

// Frames of the left channel where a click begins.
std::vector<std::size_t> click_onsets(const std::vector<float>& samples) {
  std::vector<std::size_t> onsets;
  const auto quiet_before = static_cast<std::size_t>(kClickEvery / 2 * kRate);
  for (std::size_t frame = 0; frame * kChannels < samples.size(); ++frame) {
    if (samples[frame * kChannels] < kOnsetLevel) continue;
    if (onsets.empty() || frame - onsets.back() > quiet_before) onsets.push_back(frame);
  }
  return onsets;
}

// How far, in frames, the worst click lies from the grid the first one sets at `interval` frames.
double worst_off_grid(const std::vector<std::size_t>& onsets, double interval) {
  double worst = 0.0;
  for (const std::size_t onset : onsets) {
    const double since = static_cast<double>(onset - onsets.front());
    const double off = since - std::round(since / interval) * interval;
    worst = std::max(worst, std::abs(off));
  }
  return worst;
}

// Frames in runs of at least four frames of exact zeros: silence the capture filled in, never
// part of the tone.
std::size_t filled_silence(const std::vector<float>& samples, std::size_t from_frame, std::size_t to_frame) {
  constexpr std::size_t kRun = 4;
  std::size_t filled = 0;
  std::size_t zeros = 0;
  for (std::size_t frame = from_frame; frame < to_frame && frame * kChannels < samples.size(); ++frame) {
    zeros = samples[frame * kChannels] == 0.0f ? zeros + 1 : 0;
    if (zeros == kRun) filled += kRun;
    if (zeros > kRun) ++filled;
  }
  return filled;
}

// The share of clicks within `tolerance` frames of the grid the first one sets.
double share_on_grid(const std::vector<std::size_t>& onsets, double interval, double tolerance) {
  std::size_t on = 0;
  for (const std::size_t onset : onsets) {
    const double since = static_cast<double>(onset - onsets.front());
    if (std::abs(since - std::round(since / interval) * interval) <= tolerance) ++on;
  }
  return static_cast<double>(on) / static_cast<double>(onsets.size());
}

// Plays a raw file into `sink` with half a second buffered, so that the played sound keeps its
// own time on a busy machine (a player that runs dry shifts the sound itself).
std::unique_ptr<test::BackgroundChild> play_buffered(const test::PulseServer& server,
                                                     const std::filesystem::path& track, const std::string& sink) {
  return std::make_unique<test::BackgroundChild>(
      "pacat",
      std::vector<std::string>{"--playback", "--raw", "--server=" + server.address(), "--device=" + sink,
                               "--format=float32le", "--rate=" + std::to_string(kRate),
                               "--channels=" + std::to_string(kChannels), "--latency-msec=600", track.string()});
}

// The onsets' distances from the grid, for a failure's message.
std::string grid_report(const std::vector<std::size_t>& onsets, double interval) {
  std::string text;
  for (const std::size_t onset : onsets) {
    const double since = static_cast<double>(onset - onsets.front());
    text += std::to_string(std::lround(since - std::round(since / interval) * interval)) + " ";
  }
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::filesystem::path test_program(const std::string& name) {
  return std::filesystem::path(MORVELLE_BINARY_DIR) / "test-programs" / name;
}

// The whole capturing process stopped for a second (as a loaded machine or a debugger does):
// the sound after it is still at its time, and the file keeps the recording's real length.
TEST(PulseFaults, StoppedProgramKeepsLaterSoundAtItsTime) {
  test::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.failure();
  test::TempDir dir;
  const auto tap = dir / "tap.f32le";
  const auto stop = dir / "stop";
  test::BackgroundChild capture(test_program("capture_tap"), {tap.string(), stop.string()}, server.env());
  ASSERT_TRUE(capture.wait_for_output("tap gestart", 30s)) << capture.err();
  const auto started = std::chrono::steady_clock::now();
  const auto track = dir / "clicks.f32";
  write_samples(track, click_track(6.0));
  auto player = play_buffered(server, track, server.sink_name());
  // Stopped once the clicks have been flowing a while.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::file_size(tap) > 2u * kRate * kChannels * 4; }, 30s));
  ASSERT_EQ(::kill(capture.pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(1s); // the fault itself
  ASSERT_EQ(::kill(capture.pid(), SIGCONT), 0);
  ASSERT_TRUE(player->wait_for(60s).has_value()) << player->err();
  test::write_file(stop, "");
  ASSERT_EQ(capture.wait_for(30s), 0) << capture.err();
  const double elapsed = seconds_since(started);

  const auto samples = read_samples(tap);
  auto onsets = click_onsets(samples);
  ASSERT_GE(onsets.size(), 15u) << "the clicks did not arrive";
  // The first click can lie off the grid all later ones keep (the player's stream and the capture
  // are both still starting then); the grid is set by the second, long before the stop.
  onsets.erase(onsets.begin());
  EXPECT_LE(worst_off_grid(onsets, kClickEvery * kRate), kBufferFrames) << grid_report(onsets, kClickEvery * kRate);
  const double length = static_cast<double>(samples.size()) / kChannels / kRate;
  EXPECT_NEAR(length, elapsed, 0.4);
}

// A sink whose reader takes the pipe at `pace` x real time in pieces of `piece`: the sink, and so
// its monitor, runs on that clock and delivers in those lumps.
class PipeSink {
public:
  PipeSink(test::PulseServer& server, const std::filesystem::path& fifo, double pace, std::chrono::milliseconds piece)
      : pace_(pace), piece_(piece) {
    ok_ =
        server.pactl({"load-module", "module-pipe-sink", "file=" + fifo.string(), "sink_name=pipe", "format=float32le",
                      "rate=" + std::to_string(kRate), "channels=" + std::to_string(kChannels)}) &&
        server.pactl({"set-default-sink", "pipe"});
    if (!ok_) return;
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ok_ = fd_ >= 0;
    if (ok_) reader_ = std::thread([this] { read(); });
  }
  ~PipeSink() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  PipeSink(const PipeSink&) = delete;
  PipeSink& operator=(const PipeSink&) = delete;

  bool ok() const { return ok_; }
  double seconds_read() const { return static_cast<double>(read_bytes_.load()) / (kRate * kChannels * 4.0); }

private:
  void read() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> buffer(1 << 16);
    const double bytes_per_second = pace_ * kRate * kChannels * 4.0;
    while (!stop_) {
      std::this_thread::sleep_for(piece_);
      const auto due = static_cast<std::uint64_t>(seconds_since(start) * bytes_per_second) / 8 * 8;
      while (read_bytes_ < due && !stop_) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(due - read_bytes_, buffer.size()));
        const ssize_t got = ::read(fd_, buffer.data(), want);
        if (got > 0) {
          read_bytes_ += static_cast<std::uint64_t>(got);
        } else {
          std::this_thread::sleep_for(1ms); // the sink has not written it yet
        }
      }
    }
  }

  double pace_;
  std::chrono::milliseconds piece_;
  bool ok_ = false;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> read_bytes_{0};
  std::thread reader_;
};

// A device that hands its sound over in 200 ms lumps, or runs 1 % fast or slow: the recording
// holds every click, without filled-in silence, each at the wall-clock time it was played, over
// the recording's real length.
TEST(PulseFaults, LumpyAndDriftingSinksRecordAtTheSystemClock) {
  const struct {
    const char* name;
    double pace;
    std::chrono::milliseconds piece;
  } cases[] = {
      {"200 ms lumps", 1.0, 200ms},
      {"1 % fast", 1.01, 10ms},
      {"1 % slow", 0.99, 10ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PulseServer server({kRate, kChannels, false});
    ASSERT_TRUE(server.ok()) << server.failure();
    test::TempDir dir;
    PipeSink sink(server, dir / "fifo", c.pace, c.piece);
    ASSERT_TRUE(sink.ok());
    auto opened = LoopbackCapture::open();
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto& capture = *opened;
    ASSERT_EQ(capture->sample_rate(), kRate);
    const auto track = dir / "clicks.f32";
    write_samples(track, click_track(16.0));
    // The sink takes its sound in the reader's pieces: the player keeps more than one buffered.
    auto player = play_buffered(server, track, "pipe");
    // The capture learns the device's lumps and clock before the recording starts.
    ASSERT_TRUE(test::eventually([&] { return sink.seconds_read() > 5.0; }, 60s));
    const auto tap = dir / "tap.f32le";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture->start_tap(tap));
    ASSERT_TRUE(test::eventually([&] { return sink.seconds_read() > 14.0; }, 60s));
    capture->stop_tap();
    const double elapsed = seconds_since(started);

    const auto samples = read_samples(tap);
    const auto onsets = click_onsets(samples);
    ASSERT_GE(onsets.size(), 20u) << "the clicks did not arrive; " << samples.size() / kChannels << " frames";
    // The clicks come at the sink's pace in wall-clock time, and must lie there in the file.
    const double interval = kClickEvery / c.pace * kRate;
    const double span = static_cast<double>(onsets.back() - onsets.front());
    const double clicks = std::round(span / interval);
    EXPECT_NEAR(span / clicks, interval, kVideoFrameSeconds * kRate / clicks) << "the click rate drifted";
    // A busy machine may hold the sink's reader up now and then, and the sink with it: a click or
    // two may then be off, and the sink's pause is silence in the sound too.
    EXPECT_GE(share_on_grid(onsets, interval, kVideoFrameSeconds * kRate), 0.9);
    EXPECT_LT(static_cast<double>(filled_silence(samples, onsets.front(), onsets.back())), 0.02 * span);
    const double length = static_cast<double>(samples.size()) / kChannels / kRate;
    EXPECT_NEAR(length, elapsed, 0.4);
  }
}

// NaN and infinities in what plays reach the capture: the recording has finite sound (bad
// values as silence, said once on standard error) and the beat still triggers afterwards.
TEST(PulseFaults, NonFiniteSoundIsRecordedAsSilenceAndTheBeatGoesOn) {
  test::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.failure();
  test::TempDir dir;
  auto opened = LoopbackCapture::open();
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto& capture = *opened;
  // Half a second of tone with ten NaN and ten infinite frames in it, then a second of silence,
  // then a loud burst.
  std::vector<float> played;
  for (std::size_t i = 0; i < kRate / 2; ++i) {
    float value = 0.2f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
    if (i >= 10000 && i < 10010) value = std::numeric_limits<float>::quiet_NaN();
    if (i >= 12000 && i < 12010) value = (i % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    played.insert(played.end(), kChannels, value);
  }
  played.insert(played.end(), kRate * kChannels, 0.0f);
  played.insert(played.end(), kRate / 2 * kChannels, 0.8f);
  const auto track = dir / "bad.f32";
  write_samples(track, played);

  const auto tap = dir / "tap.f32le";
  ASSERT_TRUE(capture->start_tap(tap));
  const auto before = std::chrono::steady_clock::now();
  auto player = server.play(track);
  ASSERT_TRUE(player->wait_for(60s).has_value()) << player->err();
  // The burst, well after the bad values, triggers a beat.
  EXPECT_TRUE(test::eventually(
      [&] {
        const auto beat = capture->last_beat_at();
        return beat && std::chrono::duration<double>(*beat - before).count() > 1.0;
      },
      15s));
  EXPECT_TRUE(std::isfinite(capture->sample_features().pulse));
  testing::internal::CaptureStderr();
  capture->stop_tap();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ongeldige samples (NaN/Inf) als stilte opgenomen"), std::string::npos) << err;

  const auto samples = read_samples(tap);
  EXPECT_TRUE(std::ranges::all_of(samples, [](float x) { return std::isfinite(x); }));
  EXPECT_TRUE(std::ranges::any_of(samples, [](float x) { return x > 0.7f; })) << "the burst is in the file";
}

// The sound server is killed mid-recording and started again: the capture says it lost the
// stream, comes back on its own within a few seconds, says so, and the recording keeps its real
// length through the gap.
TEST(PulseFaults, RestartedServerIsReconnected) {
  test::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.failure();
  test::TempDir dir;
  auto opened = LoopbackCapture::open();
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto& capture = *opened;
  ASSERT_TRUE(capture->state().running);
  const auto tap = dir / "tap.f32le";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(capture->start_tap(tap));

  testing::internal::CaptureStderr();
  server.kill();
  ASSERT_TRUE(test::eventually([&] { return !capture->state().running; }, 15s));
  const auto lost = capture->take_state_change();
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->running);
  EXPECT_FALSE(lost->reason.empty());
  ASSERT_TRUE(server.launch()) << server.failure();
  EXPECT_TRUE(test::eventually([&] { return capture->state().running; }, 15s));
  const auto back = capture->take_state_change();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->running);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "the loss is told once, the retries are quiet: " << err;

  const auto tone = server.write_tone(440.0, {0.7f}, 20'000ms);
  auto player = server.play(tone);
  EXPECT_TRUE(test::eventually([&] { return capture->sample_features().pulse > 2.0f; }, 15s));
  capture->stop_tap();
  const double elapsed = seconds_since(started);
  const auto size = static_cast<double>(std::filesystem::file_size(tap));
  EXPECT_NEAR(size / (kRate * kChannels * 4.0), elapsed, 0.4);
}

// No sound server when the capture opens (it comes later, like a headset connected after the
// start): the capture exists, says why it has no sound, and starts on its own once it can.
TEST(PulseFaults, CaptureStartsWhenTheServerComesLater) {
  test::PulseServer server({kRate, kChannels, true, false});
  auto opened = LoopbackCapture::open();
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto& capture = *opened;
  EXPECT_FALSE(capture->state().running);
  EXPECT_EQ(capture->state().reason.rfind("geen default audio-output (loopback) gevonden", 0), 0u)
      << capture->state().reason;
  EXPECT_EQ(capture->sample_rate(), 0u);
  EXPECT_FALSE(capture->take_state_change()) << "the first state is no change";

  ASSERT_TRUE(server.launch()) << server.failure();
  EXPECT_TRUE(test::eventually([&] { return capture->state().running; }, 15s));
  const auto change = capture->take_state_change();
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->running);
  EXPECT_EQ(capture->sample_rate(), kRate);
  EXPECT_EQ(capture->channels(), kChannels);
  const auto tone = server.write_tone(440.0, {0.7f}, 20'000ms);
  auto player = server.play(tone);
  EXPECT_TRUE(test::eventually([&] { return capture->sample_features().pulse > 2.0f; }, 15s));
}

} // namespace
} // namespace morvelle
