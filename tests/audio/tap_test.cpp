#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "audio/audio_shared.hpp"
#include "fake_clock.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

// The tap file read back as f32 values (little-endian on disk).
std::vector<float> read_samples(const std::filesystem::path& path) {
  const std::string bytes = test::read_file(path);
  EXPECT_EQ(bytes.size() % 4, 0u);
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 3; b >= 0; --b)
      bits = (bits << 8) | static_cast<unsigned char>(bytes[i * 4 + b]);
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

template <typename T> void feed(AudioShared& shared, const std::vector<T>& samples) {
  shared.on_buffer(std::span<const T>(samples));
}

class TapTest : public testing::Test {
protected:
  test::TempDir dir;
  test::FakeClock clock;
  AudioShared shared{clock.fn()};
};

TEST_F(TapTest, FileHoldsTheConvertedSamplesInOrder) {
  const auto path = dir / "a.f32le";
  ASSERT_TRUE(shared.start_tap(path));
  feed<std::int16_t>(shared, {32767, -32768, 0, -1});
  feed<std::uint16_t>(shared, {32768, 0, 65535});
  feed<float>(shared, {0.25f, -3.5f});
  feed<float>(shared, {});
  shared.stop_tap();
  const std::vector<float> expected{1.0f, -1.0000305f, 0.0f, -1.0f / 32767.0f, 0.0f, -1.0f, 0.99996948f, 0.25f, -3.5f};
  const auto got = read_samples(path);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_FLOAT_EQ(got[i], expected[i]) << i;
}

// Buffers of 10 ms arriving on time, the first `first` seconds after the start.
std::vector<double> steady_arrivals(int count, double first) {
  std::vector<double> at;
  for (int i = 0; i < count; ++i)
    at.push_back(first + 0.010 * i);
  return at;
}

// A recording counts its sound from the instant the tap started, so the file must begin there:
// each buffer ends about when it arrives (the median of the first ones' estimates counts), so what
// was played before the start is cut, and sound that begins later gets the silence in between.
TEST_F(TapTest, AnAlignedTapStartsAtTheInstantItWasStarted) {
  constexpr std::uint32_t kRate = 1000; // a frame a millisecond keeps the cases readable
  constexpr std::uint16_t kChannels = 2;
  const struct {
    const char* name;
    std::vector<double> arrivals; // seconds after the start, each buffer 10 frames (10 ms)
    std::size_t zeros, dropped;   // leading silent frames in the file; frames cut from the start
  } cases[] = {
      {"first buffer ends 4 ms after the start", {0.004, 0.014}, 0, 6},
      {"first buffer ends at the start exactly", {0.0, 0.010}, 0, 10},
      {"first buffer begins 25 ms after the start", {0.035, 0.045}, 25, 0},
      {"a whole buffer from before, then one across the start", {-0.002, 0.003}, 0, 17},
      // It ended at 12 ms, as the next one shows, and was handed over late.
      {"first buffer delivered late", {0.020, 0.022, 0.032}, 2, 0},
      {"a steady stream, written as it comes once its start is known", steady_arrivals(40, 0.013), 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeClock local;
    AudioShared own{local.fn()};
    const auto path = dir / "aligned.f32le";
    ASSERT_TRUE(own.start_tap(path, AudioShared::TapStart{kRate, kChannels}));
    std::vector<float> expected(c.zeros * kChannels, 0.0f);
    double at = 0.0;
    std::size_t to_drop = c.dropped * kChannels, fed = 0;
    for (const double arrival : c.arrivals) {
      local.advance(arrival - at);
      at = arrival;
      std::vector<float> buffer(10 * kChannels);
      for (auto& v : buffer)
        v = static_cast<float>(++fed);
      own.on_buffer(std::span<const float>(buffer));
      const std::size_t skip = std::min(to_drop, buffer.size());
      to_drop -= skip;
      expected.insert(expected.end(), buffer.begin() + static_cast<std::ptrdiff_t>(skip), buffer.end());
    }
    own.stop_tap();
    EXPECT_EQ(read_samples(path), expected);
  }
}

TEST_F(TapTest, LongRunsCrossTheBufferBoundaryIntact) {
  const auto path = dir / "long.f32le";
  ASSERT_TRUE(shared.start_tap(path));
  // Odd-sized buffers so that value boundaries and buffer boundaries do not line up.
  std::vector<float> all;
  for (int block = 0; block < 40; ++block) {
    std::vector<float> samples(3001 + block);
    for (auto& s : samples) {
      s = static_cast<float>(all.size() % 100'003) * 1e-5f;
      all.push_back(s);
    }
    feed(shared, samples);
  }
  shared.stop_tap();
  EXPECT_EQ(read_samples(path), all);
}

TEST_F(TapTest, SecondStartClosesTheFirstFile) {
  const auto first = dir / "first.f32le";
  const auto second = dir / "second.f32le";
  ASSERT_TRUE(shared.start_tap(first));
  feed<float>(shared, {0.1f, 0.2f});
  ASSERT_TRUE(shared.start_tap(second));
  // The first file is complete on disk as soon as the second tap is in place.
  EXPECT_EQ(read_samples(first), (std::vector<float>{0.1f, 0.2f}));
  feed<float>(shared, {0.3f});
  shared.stop_tap();
  feed<float>(shared, {0.4f}); // after the stop: nowhere
  EXPECT_EQ(read_samples(first), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(read_samples(second), (std::vector<float>{0.3f}));
}

TEST_F(TapTest, StopWithoutTapDoesNothing) {
  shared.stop_tap();
  shared.stop_tap();
  const auto path = dir / "later.f32le";
  ASSERT_TRUE(shared.start_tap(path));
  feed<float>(shared, {0.5f});
  shared.stop_tap();
  EXPECT_EQ(read_samples(path), (std::vector<float>{0.5f}));
}

TEST_F(TapTest, StartingTruncatesAnExistingFile) {
  const auto path = dir / "old.f32le";
  test::write_file(path, std::string(1000, 'x'));
  ASSERT_TRUE(shared.start_tap(path));
  shared.stop_tap();
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(TapTest, UncreatableFileIsReportedAndTheOldTapStays) {
  const auto good = dir / "good.f32le";
  ASSERT_TRUE(shared.start_tap(good));
  const auto bad = dir / "missing" / "x.f32le";
  const auto started = shared.start_tap(bad);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "kan audio-opnamebestand niet maken: " + bad.string());
  ASSERT_EQ(started.error().causes().size(), 1u);
  EXPECT_NE(started.error().causes()[0].find("No such file or directory"), std::string::npos);
  feed<float>(shared, {0.75f});
  shared.stop_tap();
  EXPECT_EQ(read_samples(good), (std::vector<float>{0.75f}));
}

// While writes fail the analysis goes on and the writer keeps trying: once the file can grow
// again, later samples reach it. Writes are made to fail by a file size limit of zero.
TEST_F(TapTest, FailingWritesDoNotStopTheStreamOrTheTap) {
  const auto path = dir / "limited.f32le";
  ASSERT_TRUE(shared.start_tap(path));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past the limit raises SIGXFSZ, which would end the test program.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  const std::vector<float> loud(48000, 0.5f);
  for (int i = 0; i < 10; ++i) {
    feed(shared, loud); // many buffer-fulls, every write fails
    shared.drain_tap();
  }
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, old_handler);
  clock.advance(0.5);
  EXPECT_GT(shared.sample_features().pulse, 1.0f);
  EXPECT_EQ(std::filesystem::file_size(path), 0u) << "nothing was written while the limit held";

  std::vector<float> later(3 * kTapBufferBytes / sizeof(float));
  for (std::size_t i = 0; i < later.size(); ++i)
    later[i] = static_cast<float>(i) * 1e-6f;
  feed(shared, later);
  shared.stop_tap();
  EXPECT_FALSE(shared.poisoned());
  // What was still buffered when the limit went may come first; the later samples follow whole.
  const auto got = read_samples(path);
  ASSERT_GE(got.size(), later.size());
  EXPECT_TRUE(std::equal(later.begin(), later.end(), got.end() - static_cast<long>(later.size())));
}

// Sound a stream still owes when the recording stops (its latest lump, silence not yet due) is
// made up with silence: the file has the recording's wall-clock length.
TEST_F(TapTest, AClosingTapHasItsWallClockLength) {
  constexpr std::uint32_t kRate = 1000;
  const struct {
    const char* name;
    double fed_seconds, stopped_at;
    std::size_t frames;
  } cases[] = {
      {"stream owes its last 300 ms", 0.5, 0.8, 800},
      {"stream complete", 0.5, 0.5, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeClock local;
    AudioShared own{local.fn()};
    const auto path = dir / "tail.f32le";
    ASSERT_TRUE(own.start_tap(path, AudioShared::TapStart{kRate, 1}));
    const auto buffers = static_cast<int>(std::lround(c.fed_seconds * 100));
    for (int i = 0; i < buffers; ++i) {
      local.advance(std::min(0.01, c.stopped_at / buffers));
      feed(own, std::vector<float>(10, 0.5f));
    }
    local.advance(c.stopped_at - std::min(0.01, c.stopped_at / buffers) * buffers);
    own.stop_tap();
    const auto samples = read_samples(path);
    EXPECT_EQ(samples.size(), c.frames);
    EXPECT_EQ(samples.back(), c.fed_seconds < c.stopped_at ? 0.0f : 0.5f);
  }
}

// The end of a recording's tap is handed to the finishing side and waits for the disk only until
// its deadline: a disk that hangs gives the cause, and what reached the file stays; one that works
// closes the file whole.
TEST_F(TapTest, TheTapsEndWaitsForTheDiskOnlyUntilItsDeadline) {
  const struct {
    const char* name;
    bool disk_hangs;
  } cases[] = {{"disk works", false}, {"disk hangs in a write", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "end.f32le";
    // Shared with the writer, which a hanging disk may leave running past this case.
    struct Disk {
      std::mutex gate;
      std::atomic<int> writes{0};
    };
    const auto disk = std::make_shared<Disk>();
    std::unique_lock stuck(disk->gate, std::defer_lock);
    if (c.disk_hangs) stuck.lock();
    const TapWriter::FileWrite write = [disk](const std::byte* data, std::size_t size, std::FILE* file) {
      ++disk->writes;
      const std::lock_guard wait(disk->gate);
      return std::fwrite(data, 1, size, file);
    };
    ASSERT_TRUE(shared.start_tap(path, std::nullopt, {.write = write}));
    // Two writer buffers: the first goes to the disk while the test feeds, the second at the end.
    const std::vector<float> sound(kTapBufferBytes / sizeof(float) + 100, 0.25f);
    feed(shared, sound);
    if (c.disk_hangs) {
      while (disk->writes == 0)
        std::this_thread::yield();
    }
    auto end = shared.end_tap();
    ASSERT_TRUE(end);
    feed(shared, sound); // after the end: nowhere
    testing::internal::CaptureStderr();
    const Status ended = end(std::chrono::milliseconds(c.disk_hangs ? 200 : 60'000));
    (void)testing::internal::GetCapturedStderr();
    if (!c.disk_hangs) {
      ASSERT_TRUE(ended) << ended.error().to_string();
      EXPECT_EQ(read_samples(path).size(), sound.size());
      continue;
    }
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().to_string(), "geluidsbestand schrijven reageert niet meer");
    // The disk comes back: the writer that was let go finishes what it had and closes the file.
    end = {};
    stuck.unlock();
    ASSERT_TRUE(test::eventually([&] { return read_samples(path).size() == sound.size(); }, std::chrono::seconds(60)));
  }
  EXPECT_FALSE(shared.end_tap()) << "no tap runs";
}

// The tap's file is written by a thread of its own: a disk that hangs holds up neither the
// capture nor the frame, sound that finds no room in the meantime becomes silence of its length
// (reported), and what comes after it lands at its place.
TEST_F(TapTest, StuckDiskDelaysNeitherCaptureNorFrame) {
  const auto path = dir / "stuck.f32le";
  std::mutex gate;
  std::unique_lock stuck(gate); // the disk hangs while the test holds this
  std::atomic<bool> writing{false};
  const TapWriter::FileWrite slow = [&](const std::byte* data, std::size_t size, std::FILE* file) {
    writing = true;
    const std::lock_guard wait(gate);
    return std::fwrite(data, 1, size, file);
  };
  ASSERT_TRUE(shared.start_tap(path, std::nullopt, {.write = slow}));
  // 10 ms buffers, numbered, until the writer is stuck in a write and the ring has overflowed.
  constexpr std::size_t kValues = 960;
  std::vector<float> buffer(kValues);
  std::size_t fed = 0;
  const auto feed_next = [&] {
    std::fill(buffer.begin(), buffer.end(), static_cast<float>(++fed));
    feed(shared, buffer);
  };
  // Past a writer buffer's worth, so the writer has a write to hang in...
  while (fed * kValues <= kTapBufferBytes / sizeof(float))
    feed_next();
  while (!writing)
    std::this_thread::yield();
  // ...then a quarter past the ring's two seconds.
  for (int i = 0; i < 250; ++i)
    feed_next();
  // With the disk still stuck, the frame's features come and buffers keep going in.
  clock.advance(0.1);
  const AudioFeatures features = shared.sample_features();
  EXPECT_GT(features.pulse, 0.0f);
  const std::size_t stuck_at = fed;
  for (int i = 0; i < 10; ++i)
    feed_next();
  stuck.unlock();
  shared.drain_tap(); // the ring empties; what comes next fits again
  const std::size_t resumed_at = fed + 1;
  for (int i = 0; i < 10; ++i)
    feed_next();
  testing::internal::CaptureStderr();
  shared.stop_tap();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" ms geluid niet op tijd weggeschreven"), std::string::npos) << err;

  const auto got = read_samples(path);
  ASSERT_EQ(got.size(), fed * kValues) << "the file keeps the length of everything fed";
  // Every buffer is either itself or silence; the first ones and those after the disk came back
  // are themselves, the lost ones (after the stall began) silence.
  std::size_t silent = 0;
  for (std::size_t b = 0; b < fed; ++b) {
    const float value = got[b * kValues];
    EXPECT_TRUE(value == static_cast<float>(b + 1) || value == 0.0f) << b;
    if (value == 0.0f) ++silent;
    if (b + 1 <= 10 || b + 1 >= resumed_at) EXPECT_EQ(value, static_cast<float>(b + 1)) << b;
  }
  EXPECT_GT(silent, 0u);
  EXPECT_LT(silent, stuck_at + 10);
}

// NaN and infinities from the device never reach the file or the analysis: they are written as 0,
// counted once for the recording, and the beat keeps working afterwards.
TEST_F(TapTest, NonFiniteSamplesBecomeSilenceAndTheBeatGoesOn) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The level's running average is what bad values used to poison for good, so the beat here is
  // the loudness decision's (the onset detector's own handling is tested with its patterns).
  AudioShared levels{clock.fn(), BeatDecision::Loudness};
  const auto path = dir / "bad.f32le";
  ASSERT_TRUE(levels.start_tap(path));
  feed<float>(levels, {0.5f, nan, -inf, inf, 0.25f, 3e38f});
  clock.advance(0.1);
  const AudioFeatures after_bad = levels.sample_features();
  for (const float value : {after_bad.pulse, after_bad.beat, after_bad.audio_active})
    EXPECT_TRUE(std::isfinite(value));
  testing::internal::CaptureStderr();
  levels.stop_tap();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "audio-opname: 3 ongeldige samples (NaN/Inf) als stilte opgenomen\n");
  EXPECT_EQ(read_samples(path), (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, 0.25f, 3e38f}));

  // Quiet, then a loud buffer: a beat, as if nothing bad had come before.
  for (int i = 0; i < 100; ++i) {
    clock.advance(0.01);
    feed<float>(levels, std::vector<float>(960, 0.001f));
  }
  clock.advance(0.01);
  const Instant loud_at = clock.now();
  feed<float>(levels, std::vector<float>(960, 0.8f));
  EXPECT_EQ(levels.last_beat_at(), loud_at);
  clock.advance(0.01);
  EXPECT_TRUE(std::isfinite(levels.sample_features().pulse));
}

// A fault inside a locked section poisons the lock for good.
class PoisonedTest : public TapTest {
protected:
  static void poison(AudioShared& state) {
    EXPECT_THROW(state.locked([] { throw std::runtime_error("fault under the lock"); }), std::runtime_error);
    ASSERT_TRUE(state.poisoned());
  }
};

TEST_F(PoisonedTest, FeaturesReadZeroAndBuffersAreSkipped) {
  const auto path = dir / "tap.f32le";
  {
    AudioShared own{clock.fn()};
    ASSERT_TRUE(own.start_tap(path));
    feed<float>(own, {0.9f, 0.9f});
    clock.advance(0.5);
    ASSERT_GT(own.sample_features().pulse, 1.0f);
    poison(own);
    feed<float>(own, {0.1f, 0.2f, 0.3f}); // skipped: not analysed, not written
    clock.advance(0.5);
    const AudioFeatures f = own.sample_features();
    EXPECT_EQ(f.pulse, 0.0f);
    EXPECT_EQ(f.beat, 0.0f);
    EXPECT_EQ(f.audio_active, 0.0f);
    own.stop_tap();                             // does nothing: the tap stays installed
    EXPECT_TRUE(test::read_file(path).empty()); // still buffered, not flushed by the stop
  }
  // The state's end flushes the tap: it holds what came before the fault and nothing after it.
  EXPECT_EQ(read_samples(path), (std::vector<float>{0.9f, 0.9f}));
}

TEST_F(PoisonedTest, StartTapFailsAndLeavesTheNewFileEmpty) {
  poison(shared);
  const auto path = dir / "new.f32le";
  const auto started = shared.start_tap(path);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "audio inner mutex poisoned");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(AudioSharedLifetime, TapIsFlushedWhenTheStateGoes) {
  test::TempDir dir;
  const auto path = dir / "end.f32le";
  // Also while an aligned tap still holds back the start it measures.
  for (const auto aligned : {std::optional<AudioShared::TapStart>(), std::optional(AudioShared::TapStart{48000, 1})}) {
    {
      test::FakeClock clock;
      AudioShared shared{clock.fn()};
      ASSERT_TRUE(shared.start_tap(path, aligned));
      clock.advance(0.001);
      const float x = 0.125f;
      shared.on_buffer(std::span<const float>(&x, 1));
    }
    const auto samples = read_samples(path);
    ASSERT_FALSE(samples.empty()) << aligned.has_value();
    EXPECT_EQ(samples.back(), 0.125f) << aligned.has_value();
  }
}

} // namespace
} // namespace morvelle
