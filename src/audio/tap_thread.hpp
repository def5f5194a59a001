#pragma once

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "audio/sample_format.hpp"
#include "audio/sample_ring.hpp"
#include "audio/tap_writer.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"

namespace morvelle {

// The recording tap with a writer thread of its own: the capture thread only copies its samples
// into a ring, the writer thread takes them from there to the file. A slow or stuck disk never
// holds the capture up: what does not fit in the ring becomes silence of the same length in the
// file (counted), so later sound keeps its place.
class TapThread {
public:
  // What reached the file in place of samples, in values.
  struct Losses {
    std::uint64_t gap = 0; // the ring was full
    std::uint64_t bad = 0; // NaN or infinite samples, written as 0
  };

  // Creates (truncates) the file and starts the writer; the ring holds `ring_values` values of
  // sound in the given format.
  // With `wait_when_full` the producer waits for room instead of losing sound: for a capture on a
  // simulated clock, which runs faster than any disk.
  static Result<std::unique_ptr<TapThread>> start(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                  std::uint16_t channels, std::size_t ring_values,
                                                  TapWriter::FileWrite write = {}, bool wait_when_full = false);
  // Writes out what is left and stops the writer.
  ~TapThread();
  TapThread(const TapThread&) = delete;
  TapThread& operator=(const TapThread&) = delete;

  // Producer (one thread at a time): appends every value converted to f32; never blocks.
  template <typename T> void append(std::span<const T> samples) noexcept {
    if (samples.empty()) return;
    if (gap_pending_ > 0) {
      const std::size_t zeros = std::min<std::uint64_t>(gap_pending_, ring_.room());
      ring_.write(zeros, [](float* out, std::size_t n, std::size_t) { std::fill_n(out, n, 0.0f); });
      gap_pending_ -= zeros;
    }
    if (wait_when_full_ && samples.size() <= ring_.capacity()) {
      while (ring_.room() < samples.size())
        std::this_thread::yield();
    }
    if (gap_pending_ > 0 || ring_.room() < samples.size()) {
      gap_pending_ += samples.size();
      losses_.gap += samples.size();
      return;
    }
    ring_.write(samples.size(), [&](float* out, std::size_t n, std::size_t offset) {
      for (std::size_t i = 0; i < n; ++i) {
        const float value = sample_to_f32(samples[offset + i]);
        if (std::isfinite(value)) {
          out[i] = value;
        } else {
          out[i] = 0.0f;
          ++losses_.bad;
        }
      }
    });
  }

  // Producer: what was lost so far.
  Losses losses() const { return losses_; }
  // Producer: how many values fit in the ring now.
  std::size_t room() const { return ring_.room(); }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }

  // Waits until everything appended before the call is in the file.
  void drain();
  // Drains, stops the writer and closes the file (silence still owed for lost sound included);
  // returns what was lost. Once the producer has stopped appending.
  Losses finish();
  // `finish`, waiting at most `deadline` for the writer; none when the disk has not taken the rest
  // by then (the writer is then still stuck in a write).
  std::optional<Losses> finish_within(Nanos deadline);
  // Gives up a tap whose writer is stuck in a write: the writer thread goes on alone, closes the
  // file and frees the tap once the write returns. What reached the file stays.
  static void let_go(std::unique_ptr<TapThread> tap);

private:
  TapThread(TapWriter writer, std::uint32_t sample_rate, std::uint16_t channels, std::size_t ring_values,
            bool wait_when_full);
  void run();
  void write_waiting();
  // Once the writer has ended: the owed silence and the file's close.
  void close_file();

  TapWriter writer_;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  SampleRing ring_;
  bool wait_when_full_;
  std::uint64_t gap_pending_ = 0; // producer: values still owed as silence
  Losses losses_;                 // producer
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::uint64_t drain_asked_ = 0;
  std::uint64_t drain_done_ = 0;
  bool ended_ = false;  // the writer has written its last
  bool let_go_ = false; // nobody waits for the writer any more: it frees the tap itself
  std::thread thread_;
};

} // namespace morvelle
