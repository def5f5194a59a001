/*
 * Wraps what open_loopback_stream returns. Every query and tap call forwards to the AudioShared
 * state that the stream fills, and this object owns the stream's lifetime.
 */
#include "audio/loopback_capture.hpp"

#include <utility>

namespace morvelle {

Result<std::unique_ptr<LoopbackCapture>> LoopbackCapture::open() { return open(real_now); }

Result<std::unique_ptr<LoopbackCapture>> LoopbackCapture::open(const NowFn& now) {
  auto opened = open_loopback_stream(now);
  if (!opened) return fail(std::move(opened.error()));
  // Uses new because the constructor is private.
  return std::unique_ptr<LoopbackCapture>(new LoopbackCapture(std::move(*opened)));
}

LoopbackCapture::LoopbackCapture(OpenedStream opened)
    : shared_(std::move(opened.shared)), stream_(std::move(opened.stream)) {
  // Sets the shape only if the stream reported a rate and has not already published a shape
  // itself.
  if (opened.sample_rate > 0 && !shared_->shape()) shared_->set_shape(opened.sample_rate, opened.channels);
}

std::uint32_t LoopbackCapture::sample_rate() const {
  const auto shape = shared_->shape();
  // Reports 0 while no shape is known.
  return shape ? shape->sample_rate : 0;
}

std::uint16_t LoopbackCapture::channels() const {
  const auto shape = shared_->shape();
  return shape ? shape->channels : 0;
}

AudioState LoopbackCapture::state() const {
  auto status = shared_->status();
  return AudioState{status.running, std::move(status.reason)};
}

std::optional<AudioState> LoopbackCapture::take_state_change() {
  auto change = shared_->take_status_change();
  if (!change) return std::nullopt;
  return AudioState{change->running, std::move(change->reason)};
}

LoopbackCapture::~LoopbackCapture() {
  // Stop the stream before the shared state can go.
  stream_.reset();
}

AudioFeatures LoopbackCapture::sample_features() { return shared_->sample_features(); }

// The recording counts its sound from the moment it started, so the file starts there too.
Status LoopbackCapture::start_tap(const std::filesystem::path& path) {
  return shared_->start_tap(path, AudioShared::TapStart{sample_rate(), channels()});
}

TapEnd LoopbackCapture::stop_tap() { return shared_->end_tap(); }

} // namespace morvelle
