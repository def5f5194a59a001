#include "audio/audio_shared.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "common/console.hpp"

namespace morvelle {

AudioShared::AudioShared(NowFn now, BeatDecision decision)
    : decision_(decision), now_(std::move(now)), analysis_(now_()) {}

AudioShared::~AudioShared() {
  try {
    locked([&] { settle_open_tap(); });
  } catch (...) {
    // The file keeps what it already has.
  }
}

void AudioShared::on_stream_error(std::string_view text) {
  print_error_line("audio capture error: " + std::string(text));
}

AudioFeatures AudioShared::sample_features() {
  AudioFeatures features;
  locked([&] { features = frame_step(analysis_, now_()); });
  return features;
}

std::optional<Instant> AudioShared::last_beat_at() {
  std::optional<Instant> at;
  locked([&] { at = analysis_.last_beat_at; });
  return at;
}

Status AudioShared::start_tap(const std::filesystem::path& path, std::optional<TapStart> aligned) {
  if (aligned && (aligned->sample_rate == 0 || aligned->channels == 0)) aligned.reset();
  auto writer = TapWriter::create(path);
  if (!writer) return fail(std::move(writer.error()));
  // Reserved here, so that the capture thread never allocates; room for twice the measured start.
  std::vector<float> pending;
  if (aligned)
    pending.reserve(static_cast<std::size_t>(2.0 * kTapSettleSeconds * aligned->sample_rate) * aligned->channels);
  // Replacing the optional flushes and closes the previous file, still under the lock.
  const bool started = locked([&] {
    settle_open_tap();
    tap_ = std::move(*writer);
    tap_alignment_.reset();
    tap_pending_ = std::move(pending);
    if (aligned) tap_alignment_ = TapAlignment{*aligned, now_(), {}, 0, 0};
  });
  if (!started) return fail("audio inner mutex poisoned");
  return {};
}

void AudioShared::stop_tap() {
  locked([&] {
    settle_open_tap();
    tap_.reset();
    tap_alignment_.reset();
  });
}

void AudioShared::report_fault(const std::exception_ptr& fault) noexcept {
  // The callback must not unwind into the audio library; the lock is poisoned, say why once.
  try {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      on_stream_error(e.what());
    }
  } catch (...) {
    // Nothing more can be done on this thread.
  }
}

} // namespace morvelle
