/*
 * Implements AudioShared's status, shape, per-frame sampling and recording-tap life cycle. Tap
 * changes keep one order: under the main lock an aligned tap's held-back start is settled and its
 * tail filled with silence, then the TapThread is swapped or taken out; its writer is finished and
 * its losses printed only after the lock is released, so the capture thread never waits on the
 * disk.
 */
#include "audio/audio_shared.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/console.hpp"

namespace morvelle {

// now_ is declared before analysis_, so it is already set when analysis_ reads its opening instant
// from it.
AudioShared::AudioShared(NowFn now, BeatDecision decision)
    : decision_(decision), now_(std::move(now)), analysis_(now_()) {}

namespace {

constexpr const char* kTapLossPrefix = "audio-opname: ";
constexpr double kMillisPerSecond = 1000.0;

} // namespace

AudioShared::~AudioShared() {
  try {
    locked([&] {
      settle_open_tap();
      complete_tap();
    });
  } catch (...) {
    // The file keeps what it already has.
  }
  // Runs even when the lock is poisoned and settling was skipped, so the writer still finishes and
  // its losses are printed.
  close_tap(std::move(tap_));
}

void AudioShared::close_tap(std::unique_ptr<TapThread> tap) {
  if (!tap) return;
  report_losses(*tap, tap->finish());
}

void AudioShared::report_losses(const TapThread& tap, TapThread::Losses lost) {
  const std::uint16_t channels = tap.channels();
  const std::uint32_t rate = tap.sample_rate();
  if (lost.bad > 0)
    print_error_line(kTapLossPrefix + std::to_string(lost.bad) + " ongeldige samples (NaN/Inf) als stilte opgenomen");
  if (lost.gap > 0) {
    // Gap counts values, not frames: 9600 values at stereo 48000 Hz give 100 ms.
    const double millis = static_cast<double>(lost.gap) / channels / rate * kMillisPerSecond;
    print_error_line(kTapLossPrefix + std::to_string(std::llround(millis)) +
                     " ms geluid niet op tijd weggeschreven (schijf te traag), als stilte opgenomen");
  }
}

void AudioShared::on_stream_error(std::string_view text) {
  print_error_line("audio capture error: " + std::string(text));
}

void AudioShared::set_status(bool running, std::string reason, bool announce) {
  const std::lock_guard lock(status_mutex_);
  status_ = CaptureStatus{running, std::move(reason)};
  // A quiet update changes only status(); an announced change still waiting stays as it was.
  if (announce) status_change_ = status_;
}

AudioShared::CaptureStatus AudioShared::status() const {
  const std::lock_guard lock(status_mutex_);
  return status_;
}

std::optional<AudioShared::CaptureStatus> AudioShared::take_status_change() {
  const std::lock_guard lock(status_mutex_);
  // Each announced change is handed out once; a second announcement before this call replaces the
  // first.
  return std::exchange(status_change_, std::nullopt);
}

void AudioShared::set_shape(std::uint32_t sample_rate, std::uint16_t channels) {
  {
    const std::lock_guard lock(status_mutex_);
    shape_ = Shape{sample_rate, channels};
  }
  // Written after the guarded shape; the release pairs with the acquire in on_buffer, which reads
  // the packed format without the lock.
  format_.store(pack_format(sample_rate, channels), std::memory_order_release);
}

std::optional<AudioShared::Shape> AudioShared::shape() const {
  const std::lock_guard lock(status_mutex_);
  return shape_;
}

AudioFeatures AudioShared::sample_features() {
  AudioFeatures features;
  // When poisoned, the body is skipped and the default features are returned.
  locked([&] { features = frame_step(analysis_, now_()); });
  return features;
}

std::optional<Instant> AudioShared::last_beat_at() {
  std::optional<Instant> at;
  locked([&] { at = analysis_.last_beat_at; });
  return at;
}

Status AudioShared::start_tap(const std::filesystem::path& path, std::optional<TapStart> aligned, TapOptions options) {
  // A zero rate or channel count falls back to an unaligned tap, since alignment divides by both.
  if (aligned && (aligned->sample_rate == 0 || aligned->channels == 0)) aligned.reset();
  // Unaligned default: 48000 Hz stereo, so the ring holds 2 s x 48000 x 2 = 192000 values.
  const TapStart format = aligned.value_or(TapStart{kDefaultRingValues / 2, 2});
  auto writer = TapThread::start(path, format.sample_rate, format.channels,
                                 static_cast<std::size_t>(kTapRingSeconds * format.sample_rate) * format.channels,
                                 std::move(options.write), options.wait_when_full);
  if (!writer) return fail(std::move(writer.error()));
  // Reserved here, so that the capture thread never allocates; room for twice the measured start.
  std::vector<float> pending;
  if (aligned)
    pending.reserve(static_cast<std::size_t>(2.0 * kTapSettleSeconds * aligned->sample_rate) * aligned->channels);
  // The previous tap is swapped out under the lock and closed outside it.
  std::unique_ptr<TapThread> previous = std::move(*writer);
  const bool started = locked([&] {
    settle_open_tap();
    complete_tap();
    std::swap(tap_, previous);
    tap_alignment_.reset();
    tap_pending_ = std::move(pending);
    tap_format_ = aligned;
    tap_opened_at_ = now_();
    tap_values_ = 0;
    if (aligned) tap_alignment_ = TapAlignment{*aligned, tap_opened_at_, {}, 0, 0};
  });
  close_tap(std::move(previous));
  // When poisoned the swap never happened, so previous still held the new writer and it was closed
  // just above.
  if (!started) return fail("audio inner mutex poisoned");
  return {};
}

std::unique_ptr<TapThread> AudioShared::take_tap() {
  std::unique_ptr<TapThread> closing;
  locked([&] {
    settle_open_tap();
    complete_tap();
    closing = std::move(tap_);
    tap_alignment_.reset();
  });
  return closing;
}

void AudioShared::stop_tap() { close_tap(take_tap()); }

std::move_only_function<Status(Nanos deadline)> AudioShared::end_tap() {
  // Closed and its losses told however the end goes, also when it is dropped without a call.
  using ClosingTap = std::unique_ptr<TapThread, void (*)(TapThread*)>;
  ClosingTap closing(take_tap().release(), [](TapThread* tap) { close_tap(std::unique_ptr<TapThread>(tap)); });
  // No tap open yields an empty function, which callers test before calling.
  if (!closing) return {};
  return [tap = std::move(closing)](Nanos deadline) mutable -> Status {
    if (!tap->finish_within(deadline)) {
      // Released from the deleter so the stuck writer is handed to let_go instead of being
      // finished here.
      TapThread::let_go(std::unique_ptr<TapThread>(tap.release()));
      return fail(kSoundFileStuck);
    }
    // Runs the deleter, which finishes the writer and prints its losses.
    tap.reset();
    return {};
  };
}

void AudioShared::drain_tap() {
  TapThread* tap = nullptr;
  // Only the pointer is read under the lock; draining outside it lets the capture thread keep
  // appending.
  locked([&] { tap = tap_.get(); });
  // Only this thread replaces the tap, so it stays while it drains.
  if (tap != nullptr) tap->drain();
}

void AudioShared::report_fault(const std::exception_ptr& fault) noexcept {
  // The callback must not unwind into the audio library; the lock is poisoned, say why once.
  try {
    try {
      // Exceptions not derived from std::exception reach the outer catch and are not printed.
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      on_stream_error(e.what());
    }
  } catch (...) {
    // Nothing more can be done on this thread.
  }
}

} // namespace morvelle
