#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "audio/analysis.hpp"
#include "audio/sample_format.hpp"
#include "audio/tap_writer.hpp"
#include "common/error.hpp"

namespace morvelle {

// The state the capture thread shares with the event-loop thread, behind one mutex. A fault that
// escapes while the lock is held poisons it for good; each operation then degrades as documented.
class AudioShared {
public:
  explicit AudioShared(NowFn now = real_now);
  AudioShared(const AudioShared&) = delete;
  AudioShared& operator=(const AudioShared&) = delete;

  // Capture thread, once per buffer of interleaved device values. Allocates nothing; holds the
  // lock only for the analysis and the tap writes.
  template <typename T> void on_buffer(std::span<const T> samples) noexcept {
    if (samples.empty()) return;
    const double sum_of_squares = sum_of_squares_f32(samples);
    try {
      locked([&] {
        analyse_buffer(analysis_, sum_of_squares, samples.size(), now_);
        if (tap_) append_to_tap(samples);
      });
    } catch (...) {
      report_fault(std::current_exception());
    }
  }

  // Capture thread: an error reported by the running stream. Only printed.
  static void on_stream_error(std::string_view text);

  // Event-loop thread, once per frame. All zeros once the lock is poisoned.
  AudioFeatures sample_features();

  // When the latest beat triggered, that is when the buffer that carried it arrived; none before
  // the first. For measuring how long a beat takes to reach the picture.
  std::optional<Instant> last_beat_at();

  // Event-loop thread: writes every later sample to `path` (replacing an open tap) / closes it.
  // With the stream's format given, the file starts at the instant of this call: each buffer is
  // taken to end when it arrives, so of the first one only what was played since is kept, and a
  // first buffer that begins later is preceded by the silence in between.
  struct TapStart {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
  };
  Status start_tap(const std::filesystem::path& path, std::optional<TapStart> aligned = std::nullopt);
  void stop_tap();

  // Runs `body` with the lock held; false (without running it) when the lock is poisoned. An
  // exception escaping `body` poisons the lock and is passed on.
  template <typename F> bool locked(F&& body) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      body();
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

private:
  // Sum of the squares of the converted values, widened to double and added in order.
  template <typename T> static double sum_of_squares_f32(std::span<const T> samples) {
    double sum = 0.0;
    if constexpr (std::is_same_v<T, float>) {
      for (const float value : samples)
        sum += static_cast<double>(value) * value;
    } else {
      // Converting a block at a time lets the compiler run the conversions side by side; the
      // sum itself stays strictly in order.
      constexpr std::size_t kBlock = 64;
      float block[kBlock];
      std::size_t start = 0;
      for (; start + kBlock <= samples.size(); start += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i)
          block[i] = sample_to_f32(samples[start + i]);
        for (std::size_t i = 0; i < kBlock; ++i)
          sum += static_cast<double>(block[i]) * block[i];
      }
      for (; start < samples.size(); ++start) {
        const double x = sample_to_f32(samples[start]);
        sum += x * x;
      }
    }
    return sum;
  }

  static void report_fault(const std::exception_ptr& fault) noexcept;

  // Under the lock, with a tap open.
  template <typename T> void append_to_tap(std::span<const T> samples) {
    if (tap_alignment_) {
      const TapStart format = tap_alignment_->format;
      const std::size_t frames = samples.size() / format.channels;
      // Frames between the tap's start and this buffer's first sample; negative when it began before.
      const double since_start = std::chrono::duration<double>(now_() - tap_alignment_->opened_at).count();
      const auto gap =
          static_cast<std::int64_t>(std::llround(since_start * format.sample_rate)) - static_cast<std::int64_t>(frames);
      if (gap < 0 && static_cast<std::size_t>(-gap) >= frames) return; // all of it played before the start
      tap_alignment_.reset();
      if (gap < 0) {
        samples = samples.subspan(static_cast<std::size_t>(-gap) * format.channels);
      } else {
        const std::array<float, kTapSilenceBlock> zeros{};
        for (std::size_t left = static_cast<std::size_t>(gap) * format.channels; left > 0;) {
          const std::size_t take = std::min(left, zeros.size());
          tap_->append(std::span<const float>(zeros.data(), take));
          left -= take;
        }
      }
    }
    tap_->append(samples);
  }

  struct TapAlignment {
    TapStart format;
    Instant opened_at;
  };
  static constexpr std::size_t kTapSilenceBlock = 512;

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  NowFn now_;
  AnalysisState analysis_;
  std::optional<TapWriter> tap_;
  std::optional<TapAlignment> tap_alignment_; // until the first buffer after an aligned start
};

} // namespace morvelle
