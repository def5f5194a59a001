#pragma once

#include <memory>
#include <thread>

#include "audio/audio_shared.hpp"
#include "audio/capture_loop.hpp"
#include "audio/capture_stream.hpp"
#include "audio/device_source.hpp"

namespace morvelle {

// Capture on a thread of its own. The thread opens the first stream from the source, answers
// start() with its shape or the reason it failed, and then runs the capture loop until the object
// is destroyed. Everything the thread uses is owned by it or outlives it.
class CaptureThread final : public CaptureStream {
public:
  // What a first open that fails means.
  enum class FirstOpen {
    Fails,      // start() fails with its reason
    KeepTrying, // start() succeeds; the shared status says why there is no sound, and the thread
                // tries again every kCaptureRetryInterval (at once on a device change)
  };

  // Blocks until the first stream runs or has failed. `now` measures the silence.
  static Result<std::unique_ptr<CaptureThread>> start(std::unique_ptr<DeviceSource> source,
                                                      std::shared_ptr<AudioShared> shared, NowFn now = real_now,
                                                      FirstOpen first_open = FirstOpen::Fails);
  // Stops the thread and waits for it: no callback into the shared state runs afterwards.
  ~CaptureThread() override;
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // The first stream's shape; zeros while a capture that keeps trying has none.
  StreamShape shape() const { return shape_; }

private:
  explicit CaptureThread(std::unique_ptr<DeviceSource> source) : source_(std::move(source)) {}

  std::unique_ptr<DeviceSource> source_;
  std::thread thread_;
  StreamShape shape_;
};

} // namespace morvelle
