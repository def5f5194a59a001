// Writer throughput into a child that only reads and discards, against a plain loop that writes
// the same bytes into the same kind of pipe, for FullHD and 4K frames of the recording format and
// two pipe sizes. Also checks that the writer hands the pushed buffer itself to the pipe (no copy
// after the read-back's one copy).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/frame_format.hpp"
#include "platform/process.hpp"
#include "recorder/frame_queue.hpp"
#include "recorder/writer.hpp"

namespace {

using namespace morvelle;
using Seconds = std::chrono::duration<double>;

const std::filesystem::path kReader = std::filesystem::path(MORVELLE_BINARY_DIR) / "test-programs" / "discard_input";

platform::Spawned start_reader(std::size_t pipe_size) {
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  options.stdin_pipe_size = pipe_size;
  auto spawned = platform::spawn(kReader, {}, options);
  if (!spawned || !spawned->stdin_pipe) {
    std::fprintf(stderr, "cannot start %s\n", kReader.c_str());
    std::exit(1);
  }
  return std::move(*spawned);
}

// Never sleeps, and ends the stream after a set number of ticks.
class UnpacedClock final : public WriterClock {
public:
  UnpacedClock(FrameSender& sender, int ticks) : sender_(sender), ticks_left_(ticks) {}
  Instant now() override {
    if (--ticks_left_ == 0) sender_.close();
    return MonoClock::now();
  }
  void sleep_until(Instant) override {}

private:
  FrameSender& sender_;
  int ticks_left_;
};

// The pipe, plus a check that what is written is the pushed buffer.
class CheckingSink final : public FrameSink {
public:
  CheckingSink(platform::PipeWriter pipe, const std::byte* expected) : pipe_(std::move(pipe)), expected_(expected) {}
  Status write(std::span<const std::byte> bytes) override {
    if (bytes.data() != expected_) ++copies;
    return pipe_.write_all(bytes);
  }
  void close() override { pipe_.close(); }
  int copies = 0;

private:
  platform::PipeWriter pipe_;
  const std::byte* expected_;
};

double baseline_seconds(std::size_t frame_bytes, int frames, std::size_t pipe_size) {
  const std::vector<std::byte> frame(frame_bytes, std::byte{7});
  auto reader = start_reader(pipe_size);
  const auto start = MonoClock::now();
  for (int i = 0; i < frames; ++i)
    if (!reader.stdin_pipe->write_all(frame)) std::exit(1);
  reader.stdin_pipe->close();
  (void)reader.process.wait();
  return Seconds(MonoClock::now() - start).count();
}

double writer_seconds(std::size_t frame_bytes, int frames, std::size_t pipe_size, int& copies) {
  auto [sender, receiver] = make_frame_queue();
  QueuedFrame frame{std::vector<std::byte>(frame_bytes, std::byte{7}), MonoClock::now()};
  auto reader = start_reader(pipe_size);
  CheckingSink pipe_sink(std::move(*reader.stdin_pipe), frame.pixels.data());
  if (!sender.push(std::move(frame))) std::exit(1);
  // The first tick writes the frame, each further tick writes it again; the close adds the last.
  UnpacedClock clock(sender, frames - 1);
  const auto start = MonoClock::now();
  auto result = writer_loop(pipe_sink, receiver, 60, clock);
  (void)reader.process.wait();
  const double seconds = Seconds(MonoClock::now() - start).count();
  if (!result.repeat_count) {
    std::fprintf(stderr, "writer failed: %s\n", result.repeat_count.error().to_string().c_str());
    std::exit(1);
  }
  copies = pipe_sink.copies;
  return seconds;
}

} // namespace

int main() {
  platform::ignore_broken_pipe_signal();
  struct Size {
    const char* name;
    std::size_t bytes;
    int frames;
  };
  const Size sizes[] = {{"1920x1080", frame_bytes(kRecordingFormat, {1920, 1080}), 600},
                        {"3840x2160", frame_bytes(kRecordingFormat, {3840, 2160}), 150}};
  const std::size_t pipe_sizes[] = {0, std::size_t{1} << 20};
  constexpr int kRounds = 7;
  std::printf("%-10s %-12s %12s %12s %7s %s\n", "frame", "pipe", "loop MB/s", "writer MB/s", "ratio", "copies");
  for (const auto& size : sizes) {
    for (const std::size_t pipe : pipe_sizes) {
      // Best of a few rounds each, interleaved, so both see the same machine.
      double best_loop = 1e9, best_writer = 1e9;
      int copies = 0;
      for (int round = 0; round < kRounds; ++round) {
        best_loop = std::min(best_loop, baseline_seconds(size.bytes, size.frames, pipe));
        best_writer = std::min(best_writer, writer_seconds(size.bytes, size.frames, pipe, copies));
      }
      const double mb = static_cast<double>(size.bytes) * size.frames / 1e6;
      std::printf("%-10s %-12s %12.0f %12.0f %7.3f %d\n", size.name, pipe == 0 ? "default" : "1MiB", mb / best_loop,
                  mb / best_writer, best_loop / best_writer, copies);
    }
  }
  return 0;
}
