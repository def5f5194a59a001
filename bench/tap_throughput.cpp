// The recording tap at 8 channels x 192 kHz: how fast the writer thread takes sound to the file
// (null device) through its ring, against writing the same buffers straight from the capture
// thread as the tap did before it had a thread, measured in the same run. The counter
// realtime_factor says how many seconds of sound pass per second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio/tap_thread.hpp"
#include "audio/tap_writer.hpp"

namespace {

constexpr std::uint32_t kRate = 192000;
constexpr std::uint16_t kChannels = 8;
// 10 ms per buffer, as the capture hands them over.
constexpr std::size_t kBufferValues = kRate / 100 * kChannels;
constexpr double kBufferSeconds = 0.01;
constexpr const char* kNullDevice = "/dev/null";

std::vector<float> signal() {
  std::vector<float> values(kBufferValues);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.01));
  return values;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBufferValues));
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBufferSeconds, benchmark::Counter::kIsRate);
}

void baseline_direct(benchmark::State& state) {
  const auto values = signal();
  auto writer = morvelle::TapWriter::create(kNullDevice);
  if (!writer) state.SkipWithError("cannot open the null device");
  for (auto _ : state)
    writer->append(std::span<const float>(values));
  writer->close();
  report(state);
}

void tap_thread(benchmark::State& state) {
  const auto values = signal();
  auto tap = morvelle::TapThread::start(kNullDevice, kRate, kChannels, 2 * kRate * kChannels);
  if (!tap) state.SkipWithError("cannot open the null device");
  for (auto _ : state) {
    // The producer here waits for room, so the figure is the writer's pace, with nothing lost.
    while ((*tap)->room() < values.size())
      std::this_thread::yield();
    (*tap)->append(std::span<const float>(values));
  }
  (*tap)->drain();
  const auto lost = (*tap)->finish();
  if (lost.gap != 0) state.SkipWithError("the ring overflowed");
  report(state);
}

} // namespace

BENCHMARK(baseline_direct)->Name("baseline/tap")->UseRealTime();
BENCHMARK(tap_thread)->Name("tap_thread")->UseRealTime();

BENCHMARK_MAIN();
