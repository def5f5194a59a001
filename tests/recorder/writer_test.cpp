#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "recorder/writer.hpp"

namespace morvelle {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const Instant kT0 = Instant{} + seconds(1000);
const Nanos kInterval = frame_interval(60);

// Simulated time: sleeping jumps ahead and runs the events (pushes, closing) due by then, in
// order, each at its own instant. The writer runs on the test's thread.
class SimulatedClock final : public WriterClock {
public:
  Instant now() override { return now_; }
  void sleep_until(Instant deadline) override { advance_to(std::max(now_, deadline)); }

  void at(Instant when, std::function<void()> event) { events_.emplace(when, std::move(event)); }
  void advance_to(Instant until) {
    while (!events_.empty() && events_.begin()->first <= until) {
      auto event = events_.extract(events_.begin());
      now_ = std::max(now_, event.key());
      event.mapped()();
    }
    now_ = until;
  }

private:
  Instant now_ = kT0;
  std::multimap<Instant, std::function<void()>> events_;
};

// Frames carry their number in their first bytes.
QueuedFrame numbered(std::uint64_t number, Instant rendered_at) {
  QueuedFrame frame{std::vector<std::byte>(64), rendered_at};
  std::memcpy(frame.pixels.data(), &number, sizeof number);
  return frame;
}

struct Write {
  std::uint64_t number;
  Instant at;
  const std::byte* data;
};

// Records every write; can take simulated time per write and fail on a chosen write.
class RecordingSink final : public FrameSink {
public:
  explicit RecordingSink(SimulatedClock& clock) : clock_(clock) {}
  Status write(std::span<const std::byte> bytes) override {
    if (writes.size() + 1 == fail_on_write) return fail("Broken pipe (os error 32)");
    std::uint64_t number = 0;
    std::memcpy(&number, bytes.data(), sizeof number);
    writes.push_back({number, clock_.now(), bytes.data()});
    if (clock_.now() < slow_until) clock_.advance_to(clock_.now() + write_takes);
    return {};
  }
  void close() override { closed = true; }

  std::vector<Write> writes;
  std::size_t fail_on_write = 0; // 1-based; 0 never fails
  Nanos write_takes{0};
  Instant slow_until{}; // writes take `write_takes` until then
  bool closed = false;

private:
  SimulatedClock& clock_;
};

struct Fixture {
  SimulatedClock clock;
  RecordingSink sink{clock};
  FrameQueue queue = make_frame_queue();

  // Pushes frames numbered from `first` at `per_second` from `from` on, until `until`.
  std::uint64_t push_at_rate(std::uint64_t first, int per_second, Instant from, Instant until) {
    std::uint64_t number = first;
    for (Instant t = from; t < until;
         t = from + Nanos(seconds(1)) * static_cast<std::int64_t>(number - first) / per_second) {
      clock.at(t, [this, number, t] { ASSERT_TRUE(queue.sender.push(numbered(number, t))); });
      ++number;
    }
    return number;
  }
  void close_at(Instant when) {
    clock.at(when, [this] { queue.sender.close(); });
  }
  WriterResult run(std::uint32_t fps = 60) { return writer_loop(sink, queue.receiver, fps, clock); }
  std::size_t writes_between(Instant from, Instant to) const {
    return std::count_if(sink.writes.begin(), sink.writes.end(),
                         [&](const Write& w) { return w.at >= from && w.at < to; });
  }
};

TEST(FrameInterval, IsOneOverFpsToTheNearestNanosecond) {
  EXPECT_EQ(frame_interval(60), Nanos(16'666'667));
  EXPECT_EQ(frame_interval(30), Nanos(33'333'333));
  EXPECT_EQ(frame_interval(1), seconds(1));
  EXPECT_EQ(frame_interval(0), seconds(1)); // 0 paces like 1
}

TEST(Writer, FramesFasterThanTheTicksAreThinnedToSixtyPerSecond) {
  Fixture f;
  ASSERT_TRUE(f.queue.sender.push(numbered(0, kT0)));
  f.push_at_rate(1, 120, kT0 + Nanos(seconds(1)) / 120, kT0 + seconds(2));
  f.close_at(kT0 + seconds(2));
  const auto result = f.run();

  ASSERT_TRUE(result.repeat_count);
  EXPECT_EQ(*result.repeat_count, 0u);
  EXPECT_EQ(f.writes_between(kT0, kT0 + seconds(1)), 60u);
  EXPECT_EQ(f.writes_between(kT0 + seconds(1), kT0 + seconds(2)), 60u);
  // Each tick writes the newer of the two frames that arrived since the one before.
  for (std::size_t i = 1; i + 1 < f.sink.writes.size(); ++i)
    EXPECT_EQ(f.sink.writes[i].number, 2 * i) << "tick " << i;
  EXPECT_TRUE(f.sink.closed);
  EXPECT_EQ(result.first_rendered_at, kT0);
}

TEST(Writer, ASecondWithoutFramesRepeatsTheLastOneAboutSixtyTimes) {
  Fixture f;
  ASSERT_TRUE(f.queue.sender.push(numbered(0, kT0)));
  const auto next = f.push_at_rate(1, 60, kT0 + kInterval, kT0 + milliseconds(500));
  const std::uint64_t last_before_gap = next - 1;
  f.push_at_rate(next, 60, kT0 + milliseconds(1500), kT0 + seconds(2));
  f.close_at(kT0 + seconds(2));
  const auto result = f.run();

  ASSERT_TRUE(result.repeat_count);
  EXPECT_GE(*result.repeat_count, 59u);
  EXPECT_LE(*result.repeat_count, 61u);
  // The gap is filled with the frame from before it, at the same pace.
  const auto in_gap = f.writes_between(kT0 + milliseconds(600), kT0 + milliseconds(1400));
  EXPECT_GE(in_gap, 47u);
  EXPECT_LE(in_gap, 49u);
  for (const auto& w : f.sink.writes)
    if (w.at >= kT0 + milliseconds(600) && w.at < kT0 + milliseconds(1400)) EXPECT_EQ(w.number, last_before_gap);
}

TEST(Writer, FirstTickAndLastFrameNeverCountAsRepeats) {
  Fixture f;
  ASSERT_TRUE(f.queue.sender.push(numbered(0, kT0)));
  f.close_at(kT0 + kInterval * 5 + Nanos(1));
  const auto result = f.run();
  ASSERT_TRUE(result.repeat_count);
  // Ticks 0..5 each write frame 0, then the final write; only ticks 1..5 are repeats.
  ASSERT_EQ(f.sink.writes.size(), 7u);
  EXPECT_EQ(*result.repeat_count, 5u);
}

TEST(Writer, ClosedBeforeAnyFrameEndsAtOnceWithNothingWritten) {
  Fixture f;
  f.queue.sender.close();
  const auto result = f.run();
  ASSERT_TRUE(result.repeat_count);
  EXPECT_EQ(*result.repeat_count, 0u);
  EXPECT_TRUE(f.sink.writes.empty());
  EXPECT_TRUE(f.sink.closed);
  EXPECT_FALSE(result.first_rendered_at);
}

TEST(Writer, FailedWritesEndTheWriterWithTheirCause) {
  struct Case {
    std::size_t fail_on_write;
    const char* message;
  };
  // The first write is a tick's; with the queue closed after it, the second is the last frame's.
  for (const Case c : {Case{1, "kan frame niet naar FFmpeg schrijven: Broken pipe (os error 32)"},
                       Case{2, "kan laatste frame niet naar FFmpeg schrijven: Broken pipe (os error 32)"}}) {
    Fixture f;
    f.sink.fail_on_write = c.fail_on_write;
    ASSERT_TRUE(f.queue.sender.push(numbered(0, kT0)));
    f.close_at(kT0 + kInterval / 2);
    const auto result = f.run();
    ASSERT_FALSE(result.repeat_count);
    EXPECT_EQ(result.repeat_count.error().to_string(), c.message);
    EXPECT_TRUE(f.sink.closed);
    // The consumer end is gone, so the recording's next push fails.
    EXPECT_FALSE(f.queue.sender.push(numbered(1, kT0)));
  }
}

TEST(Writer, ALateWriterStartsAfreshInsteadOfCatchingUp) {
  Fixture f;
  // An encoder that needs 2.5 ticks per frame for half a second, then keeps up again.
  f.sink.write_takes = kInterval * 5 / 2;
  f.sink.slow_until = kT0 + milliseconds(500);
  ASSERT_TRUE(f.queue.sender.push(numbered(0, kT0)));
  f.push_at_rate(1, 60, kT0 + kInterval, kT0 + seconds(1));
  f.close_at(kT0 + seconds(1));
  const auto result = f.run();
  ASSERT_TRUE(result.repeat_count);
  EXPECT_EQ(*result.repeat_count, 0u);
  // No burst of back-to-back writes to make up for the missed ticks: the last frame aside, writes
  // stay at least one tick apart, and the second half second has its usual thirty.
  for (std::size_t i = 1; i + 1 < f.sink.writes.size(); ++i)
    EXPECT_GE(f.sink.writes[i].at - f.sink.writes[i - 1].at, kInterval - Nanos(1)) << "write " << i;
  // Twelve slow writes each overran their tick by 1.5 intervals; that time is not made up.
  EXPECT_EQ(result.time_dropped, (f.sink.write_takes - kInterval) * 12);
  // The mux stretches what was written back over the time it took.
  EXPECT_EQ(result.frames_written, f.sink.writes.size());
  EXPECT_EQ(written_span(result, 60),
            kInterval * static_cast<std::int64_t>(f.sink.writes.size()) + result.time_dropped);
  const double encoded = static_cast<double>(f.sink.writes.size()) * static_cast<double>(kInterval.count());
  ASSERT_TRUE(video_time_scale(result, 60));
  EXPECT_DOUBLE_EQ(*video_time_scale(result, 60),
                   (encoded + static_cast<double>(result.time_dropped.count())) / encoded);
  const auto after_slow = f.writes_between(kT0 + milliseconds(500), kT0 + seconds(1));
  EXPECT_GE(after_slow, 29u);
  EXPECT_LE(after_slow, 31u);
}

// The video's first moment stands for the render time its frames agree on, not for the first
// frame's alone: a first frame written late (the writer woke late) is shown at 0 like every frame
// at its tick, and taking its render time as the start would put every later frame that much early
// against the sound.
TEST(Writer, TheVideosStartIsWhereItsFramesAgree) {
  const struct {
    const char* name;
    Nanos first_frame_age; // how long before the writer took it the first frame was rendered
  } cases[] = {{"first write on time", milliseconds(20)}, {"first write late", milliseconds(150)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.queue.sender.push(numbered(0, kT0 - c.first_frame_age)));
    // Frame k is rendered 20 ms before tick k and reaches the queue 3 ms before it.
    for (std::int64_t k = 1; k < 90; ++k) {
      const Instant tick = kT0 + kInterval * k;
      f.clock.at(tick - milliseconds(3), [&f, k, tick] {
        ASSERT_TRUE(f.queue.sender.push(numbered(static_cast<std::uint64_t>(k), tick - milliseconds(20))));
      });
    }
    f.close_at(kT0 + kInterval * 90);
    const auto result = f.run();
    EXPECT_EQ(result.first_rendered_at, kT0 - c.first_frame_age);
    EXPECT_EQ(result.video_zero, kT0 - milliseconds(20));
  }
}

TEST(Writer, WritesThePushedBufferItself) {
  Fixture f;
  QueuedFrame frame = numbered(0, kT0);
  const std::byte* storage = frame.pixels.data();
  ASSERT_TRUE(f.queue.sender.push(std::move(frame)));
  f.queue.sender.close();
  f.run();
  ASSERT_EQ(f.sink.writes.size(), 1u);
  EXPECT_EQ(f.sink.writes[0].data, storage);
}

TEST(VideoTimeScale, OnlyAWriterThatDroppedTimeStretchesItsVideo) {
  const struct {
    std::uint64_t frames;
    Nanos dropped;
    std::optional<double> scale;
  } cases[] = {
      {120, Nanos(0), std::nullopt},                     // kept up: the video stays as encoded
      {0, std::chrono::milliseconds(500), std::nullopt}, // nothing written, nothing to stretch
      {120, std::chrono::milliseconds(500), 1.25},       // two seconds of frames over 2.5 s
      {60, std::chrono::seconds(1), 2.0},
  };
  for (const auto& c : cases) {
    WriterResult result;
    result.frames_written = c.frames;
    result.time_dropped = c.dropped;
    const auto scale = video_time_scale(result, 60);
    ASSERT_EQ(scale.has_value(), c.scale.has_value()) << c.frames;
    if (scale) EXPECT_NEAR(*scale, *c.scale, 1e-6) << c.frames;
  }
}

} // namespace
} // namespace morvelle
