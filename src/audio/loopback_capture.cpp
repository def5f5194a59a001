#include "audio/loopback_capture.hpp"

#include <utility>

namespace morvelle {

Result<std::unique_ptr<LoopbackCapture>> LoopbackCapture::open() { return open(real_now); }

Result<std::unique_ptr<LoopbackCapture>> LoopbackCapture::open(const NowFn& now) {
  auto opened = open_loopback_stream(now);
  if (!opened) return fail(std::move(opened.error()));
  return std::unique_ptr<LoopbackCapture>(new LoopbackCapture(std::move(*opened)));
}

LoopbackCapture::LoopbackCapture(OpenedStream opened)
    : shared_(std::move(opened.shared)), stream_(std::move(opened.stream)), sample_rate_(opened.sample_rate),
      channels_(opened.channels) {
  shared_->set_format(sample_rate_, channels_);
}

LoopbackCapture::~LoopbackCapture() {
  // Stop the stream before the shared state can go.
  stream_.reset();
}

AudioFeatures LoopbackCapture::sample_features() { return shared_->sample_features(); }

// The recording counts its sound from the moment it started, so the file starts there too.
Status LoopbackCapture::start_tap(const std::filesystem::path& path) {
  return shared_->start_tap(path, AudioShared::TapStart{sample_rate_, channels_});
}

void LoopbackCapture::stop_tap() { shared_->stop_tap(); }

} // namespace morvelle
