// How far from its deadline each of the writer's ticks starts, with the recording's own clock
// against a plain std::this_thread::sleep_until measured in the same run: median and 99th
// percentile of the distance (a tick that starts early counts as much as one that starts late;
// the early ones are counted too), frames written per second and the time given up as dropped.
// On Windows the standard sleep wakes on the system timer tick (15.6 ms by default), which the
// high-resolution waitable timer (or, where refused, the raised timer period) avoids. Build it
// for Windows and run it under Wine with bench/run.sh to compare both platforms in one run. A
// plain program (no Google Benchmark), so the Windows build has it too.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "recorder/frame_queue.hpp"
#include "recorder/writer.hpp"
#include "recorder/writer_clock.hpp"

namespace {

using namespace morvelle;

constexpr int kTicks = 600; // ten seconds at 60 fps
constexpr std::uint32_t kFps = 60;

// Writes nothing anywhere: the ticks' timing is all that is measured.
class NullSink final : public FrameSink {
public:
  Status write(std::span<const std::byte>) override { return {}; }
  void close() override {}
};

// Wraps a clock, noting how far after (or before) its deadline each sleep ended, and ends the
// queue after a set number of ticks.
class MeasuringClock final : public WriterClock {
public:
  MeasuringClock(WriterClock& inner, FrameSender& sender) : inner_(inner), sender_(sender) {}
  Instant now() override {
    if (++reads_ == kTicks) sender_.close();
    return inner_.now();
  }
  void sleep_until(Instant deadline) override {
    inner_.sleep_until(deadline);
    lateness_us.push_back(std::chrono::duration<double, std::micro>(inner_.now() - deadline).count());
  }
  std::vector<double> lateness_us;

private:
  WriterClock& inner_;
  FrameSender& sender_;
  int reads_ = 0;
};

class StandardSleepClock final : public WriterClock {
public:
  Instant now() override { return MonoClock::now(); }
  void sleep_until(Instant deadline) override { std::this_thread::sleep_until(deadline); }
};

struct Figures {
  double median_us = 0.0; // of the distance from the deadline
  double p99_us = 0.0;
  int early = 0; // ticks that started before their deadline
  double frames_per_second = 0.0;
  double dropped_ms = 0.0;
};

Figures measure(WriterClock& clock) {
  auto [sender, receiver] = make_frame_queue();
  if (!sender.push(QueuedFrame{std::vector<std::byte>(64), MonoClock::now()})) std::exit(1);
  MeasuringClock measuring(clock, sender);
  NullSink sink;
  const Instant start = MonoClock::now();
  const WriterResult result = writer_loop(sink, receiver, kFps, measuring);
  const double seconds = std::chrono::duration<double>(MonoClock::now() - start).count();

  Figures figures;
  std::vector<double> distance;
  for (const double late : measuring.lateness_us) {
    distance.push_back(std::abs(late));
    if (late < 0.0) ++figures.early;
  }
  if (distance.empty()) distance.push_back(0.0);
  std::sort(distance.begin(), distance.end());
  figures.median_us = distance[distance.size() / 2];
  figures.p99_us = distance[std::min(distance.size() - 1, distance.size() * 99 / 100)];
  figures.frames_per_second = static_cast<double>(result.frames_written) / seconds;
  figures.dropped_ms = std::chrono::duration<double, std::milli>(result.time_dropped).count();
  return figures;
}

const char* method_name(platform::PreciseSleeper::Method method) {
  switch (method) {
  case platform::PreciseSleeper::Method::HighResolutionTimer: return "high_resolution_timer";
  case platform::PreciseSleeper::Method::RaisedTimerPeriod: return "raised_timer_period";
  default: return "precise_sleeper_standard";
  }
}

void print(const char* figure, const char* clock, double us, double baseline_us, const Figures& f) {
  std::printf("%-8s %-26s %10.0f %6d %10.2f %12.1f %7.3f\n", figure, clock, us, f.early, f.frames_per_second,
              f.dropped_ms, us / std::max(baseline_us, 1.0));
}

} // namespace

int main() {
  StandardSleepClock standard;
  const Figures baseline = measure(standard);
  struct Row {
    const char* name;
    Figures figures;
  };
  std::vector<Row> rows{{"standard_sleep", baseline}};
  SteadyWriterClock best;
  rows.push_back({method_name(best.method()), measure(best)});
  SteadyWriterClock fallback(false);
  if (fallback.method() != best.method()) rows.push_back({method_name(fallback.method()), measure(fallback)});

  std::printf("%-8s %-26s %10s %6s %10s %12s %7s\n", "figure", "clock", "us", "early", "frames/s", "dropped_ms",
              "ratio");
  for (const auto& row : rows) {
    print("median", row.name, row.figures.median_us, baseline.median_us, row.figures);
    print("p99", row.name, row.figures.p99_us, baseline.p99_us, row.figures);
  }
  return 0;
}
