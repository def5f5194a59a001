#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "audio/analysis.hpp"
#include "audio/beat_detector.hpp"
#include "audio/sample_format.hpp"
#include "audio/tap_thread.hpp"
#include "common/error.hpp"

namespace morvelle {

// Why a recording's sound file was given up at its end: its disk no longer takes writes.
inline constexpr const char* kSoundFileStuck = "geluidsbestand schrijven reageert niet meer";

// How a recording tap writes its file.
struct TapOptions {
  TapWriter::FileWrite write;  // replaces fwrite for the file (tests)
  bool wait_when_full = false; // see TapThread::start (simulated clocks)
};

// The state the capture thread shares with the event-loop thread, behind one mutex. A fault that
// escapes while the lock is held poisons it for good; each operation then degrades as documented.
class AudioShared {
public:
  explicit AudioShared(NowFn now = real_now, BeatDecision decision = BeatDecision::Onset);
  // Writes out what an aligned tap still holds back.
  ~AudioShared();
  AudioShared(const AudioShared&) = delete;
  AudioShared& operator=(const AudioShared&) = delete;

  // Capture thread (one at a time), once per buffer of interleaved device values. Allocates
  // nothing; holds the lock only for the analysis and for copying into the tap's ring (the tap's
  // own thread writes the file). NaN and infinite values count as silence, and a level beyond any
  // real sound is capped, so the analysis stays finite.
  template <typename T> void on_buffer(std::span<const T> samples) noexcept {
    if (samples.empty()) return;
    const double sum_of_squares =
        std::min(sum_of_squares_f32(samples), static_cast<double>(samples.size()) * kMaxLevel * kMaxLevel);
    bool onset = false;
    if (decision_ == BeatDecision::Onset) {
      const std::uint64_t format = format_.load(std::memory_order_acquire);
      if (format != detector_format_) {
        detector_format_ = format;
        detector_.set_format(static_cast<std::uint32_t>(format >> kChannelBits),
                             static_cast<std::uint16_t>(format & kChannelMask));
      }
      onset = detector_.feed(samples);
    }
    try {
      locked([&] {
        measure_level(analysis_, sum_of_squares, samples.size());
        if (decision_ == BeatDecision::Onset ? onset : level_stands_out(analysis_)) trigger_beat(analysis_, now_);
        if (tap_) append_to_tap(samples);
      });
    } catch (...) {
      report_fault(std::current_exception());
    }
  }

  // Capture thread: an error reported by the running stream. Only printed.
  static void on_stream_error(std::string_view text);

  // Whether capture runs, and why not. Until told otherwise it runs.
  struct CaptureStatus {
    bool running = true;
    std::string reason;
  };
  // Capture thread: the capture started, stopped or came back; with `announce`, a change the
  // event loop will be told of.
  void set_status(bool running, std::string reason, bool announce = true);
  CaptureStatus status() const;
  // Event-loop thread: the latest announced change since the last call.
  std::optional<CaptureStatus> take_status_change();

  // The shape of the sound the capture hands on, fixed by the first stream that opened.
  struct Shape {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
  };
  // Any thread; also the format the onsets are found in (none before it is known), which the
  // capture thread takes up at its next buffer.
  void set_shape(std::uint32_t sample_rate, std::uint16_t channels);
  std::optional<Shape> shape() const;

  // Event-loop thread, once per frame. All zeros once the lock is poisoned.
  AudioFeatures sample_features();

  // When the latest beat triggered, that is when the buffer that carried it arrived; none before
  // the first. For measuring how long a beat takes to reach the picture.
  std::optional<Instant> last_beat_at();

  // Event-loop thread: writes every later sample to `path` (replacing an open tap) / closes it.
  // With the stream's format given, the file starts at the instant of this call: each buffer is
  // taken to end about when it arrives, so what was played before is cut, and sound that begins
  // later is preceded by the silence in between. The first 0.2 s are held back to measure that.
  struct TapStart {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
  };
  // When the tap closes, what it lost (values the disk could not take in time, NaN or infinite
  // values) is reported once on standard error.
  Status start_tap(const std::filesystem::path& path, std::optional<TapStart> aligned = std::nullopt,
                   TapOptions options = {});
  void stop_tap();
  // Event-loop thread: takes the tap out at once and hands over its end (see TapEnd), for a
  // thread that may wait for the disk.
  std::move_only_function<Status(Nanos deadline)> end_tap();
  // Event-loop thread: waits until every sample handed over so far is in the tap's file.
  void drain_tap();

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
        if (std::isfinite(value)) sum += static_cast<double>(value) * value;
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
  // Outside the lock: stops the writer of a tap that was taken out and tells what it lost.
  static void close_tap(std::unique_ptr<TapThread> tap);
  static void report_losses(const TapThread& tap, TapThread::Losses lost);
  // Under no lock: the open tap, settled and completed, taken out of the capture.
  std::unique_ptr<TapThread> take_tap();

  // Under the lock, with a tap open: appends and counts.
  template <typename T> void tap_write(std::span<const T> samples) {
    tap_->append(samples);
    tap_values_ += samples.size();
  }

  // Under the lock, before an aligned tap closes: the sound still owed for the time it ran (a
  // stream's latest lump, silence not yet due) is made up with silence, so the file has the
  // recording's wall-clock length.
  void complete_tap() {
    if (!tap_ || !tap_format_) return;
    const double seconds = std::chrono::duration<double>(now_() - tap_opened_at_).count();
    const std::uint64_t per_second = std::uint64_t{tap_format_->sample_rate} * tap_format_->channels;
    const auto due =
        static_cast<std::uint64_t>(std::max(seconds, 0.0) * tap_format_->sample_rate) * tap_format_->channels;
    const auto limit = static_cast<std::uint64_t>(kMaxTailSeconds * static_cast<double>(per_second));
    std::uint64_t owed = due > tap_values_ ? std::min(due - tap_values_, limit) : 0;
    const std::array<float, kTapSilenceBlock> zeros{};
    while (owed > 0) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(owed, zeros.size()));
      tap_write(std::span<const float>(zeros.data(), take));
      owed -= take;
    }
  }

  // Under the lock, with a tap open.
  template <typename T> void append_to_tap(std::span<const T> samples) {
    if (!tap_alignment_) {
      tap_write(samples);
      return;
    }
    // Buffers are handed over a little early or late around the device's clock: when the first
    // sample was played is told by the median of the estimates the first buffers give.
    TapAlignment& a = *tap_alignment_;
    a.frames_held += samples.size() / a.format.channels;
    const Instant played =
        now_() - std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(
                     static_cast<double>(a.frames_held) / static_cast<double>(a.format.sample_rate)));
    if (a.estimates < a.first_played.size()) a.first_played[a.estimates++] = played;
    if (tap_pending_.size() + samples.size() > tap_pending_.capacity() || a.estimates == a.first_played.size()) {
      settle_tap(samples);
      return;
    }
    for (const T value : samples)
      tap_pending_.push_back(sample_to_f32(value));
    if (static_cast<double>(a.frames_held) >= kTapSettleSeconds * a.format.sample_rate)
      settle_tap(std::span<const float>());
  }

  // Writes what was held back, aligned to the tap's start, then `rest`; the tap runs plainly after.
  template <typename T> void settle_tap(std::span<const T> rest) {
    const TapAlignment a = *tap_alignment_;
    tap_alignment_.reset();
    const std::size_t channels = a.format.channels;
    std::int64_t gap = 0; // frames between the tap's start and the first sample; negative when before
    if (a.estimates > 0) {
      std::array<Instant, kTapEstimates> sorted = a.first_played;
      std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(a.estimates));
      const Instant first = sorted[(a.estimates - 1) / 2];
      gap = std::llround(std::chrono::duration<double>(first - a.opened_at).count() * a.format.sample_rate);
    }
    std::size_t drop = gap < 0 ? static_cast<std::size_t>(-gap) * channels : 0;
    const std::array<float, kTapSilenceBlock> zeros{};
    for (std::size_t left = gap > 0 ? static_cast<std::size_t>(gap) * channels : 0; left > 0;) {
      const std::size_t take = std::min(left, zeros.size());
      tap_write(std::span<const float>(zeros.data(), take));
      left -= take;
    }
    const std::span<const float> held(tap_pending_);
    const std::size_t from_held = std::min(drop, held.size());
    tap_write(held.subspan(from_held));
    drop -= from_held;
    tap_write(rest.subspan(std::min(drop, rest.size())));
    tap_pending_.clear();
  }

  // Under the lock: a tap that is about to close writes what it still holds back.
  void settle_open_tap() {
    if (tap_ && tap_alignment_) settle_tap(std::span<const float>());
  }

  static constexpr unsigned kChannelBits = 16;
  static constexpr std::uint64_t kChannelMask = 0xffff;
  static constexpr std::uint64_t pack_format(std::uint32_t sample_rate, std::uint16_t channels) {
    return (std::uint64_t{sample_rate} << kChannelBits) | channels;
  }

  static constexpr std::size_t kTapEstimates = 64;
  struct TapAlignment {
    TapStart format;
    Instant opened_at;
    std::array<Instant, kTapEstimates> first_played{}; // one estimate per buffer so far
    std::size_t estimates = 0;
    std::size_t frames_held = 0;
  };
  static constexpr std::size_t kTapSilenceBlock = 512;
  // A buffer's RMS never counts as more than this (f32 streams may exceed full scale, not this).
  static constexpr double kMaxLevel = 1000.0;
  // A closing tap is made up to its wall-clock length by at most this much: the most a stream
  // may still owe (a lump, the quiet gap, a tick), with room to spare.
  static constexpr double kMaxTailSeconds = 1.0;
  // How much sound the tap's ring holds while the disk is slow.
  static constexpr double kTapRingSeconds = 2.0;
  // The ring of a tap started without a format: 48 kHz stereo.
  static constexpr std::size_t kDefaultRingValues = 2 * 48000;
  // How much sound the start of an aligned tap is measured over before it is written.
  static constexpr double kTapSettleSeconds = 0.2;

  // The beat decision; the detector belongs to the capture thread, outside the lock.
  const BeatDecision decision_;
  std::atomic<std::uint64_t> format_{0};
  std::uint64_t detector_format_ = 0;
  BeatDetector detector_;
  // The status has a lock of its own: the frame's lock is for the sound.
  mutable std::mutex status_mutex_;
  CaptureStatus status_;
  std::optional<CaptureStatus> status_change_;
  std::optional<Shape> shape_;

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  NowFn now_;
  AnalysisState analysis_;
  std::unique_ptr<TapThread> tap_;
  std::optional<TapStart> tap_format_; // an aligned tap's format
  Instant tap_opened_at_;
  std::uint64_t tap_values_ = 0;              // values written to the tap so far
  std::optional<TapAlignment> tap_alignment_; // while the start of an aligned tap is measured
  std::vector<float> tap_pending_;            // its sound meanwhile; reserved when the tap starts
};

} // namespace morvelle
