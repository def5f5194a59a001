#include "audio/capture_thread.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <utility>

namespace morvelle {

namespace {

using Answer = std::promise<Result<StreamShape>>;

// Closes the source on the capture thread however the thread ends.
class SourceCloser {
public:
  explicit SourceCloser(DeviceSource& source) : source_(source) {}
  SourceCloser(const SourceCloser&) = delete;
  SourceCloser& operator=(const SourceCloser&) = delete;
  ~SourceCloser() { source_.close(); }

private:
  DeviceSource& source_;
};

Result<std::unique_ptr<DeviceStream>> open_usable(DeviceSource& source) {
  auto opened = source.open_default();
  if (opened) {
    if (auto usable = check_stream_format((*opened)->format()); !usable) return fail(std::move(usable.error()));
  }
  return opened;
}

// The capture thread. The promise is the thread's own: start() may return (and its future go)
// while set_value is still running here.
void capture_thread(DeviceSource& source, std::shared_ptr<AudioShared> shared, NowFn now, Answer answer,
                    CaptureThread::FirstOpen first_open) {
  bool answered = false;
  try {
    const SourceCloser closer(source);
    auto first = open_usable(source);
    if (!first && first_open == CaptureThread::FirstOpen::KeepTrying) {
      shared->set_status(false, first.error().to_string(), false);
      answered = true;
      answer.set_value(StreamShape{});
      // Quietly, on the retry timer or at once when a device changes, until it opens or the
      // owner stops.
      Instant next_try = now() + kCaptureRetryInterval;
      while (!first) {
        const Nanos left = std::max(Nanos(0), Nanos(next_try - now()));
        const Wake wake = source.wait(left);
        if (wake == Wake::Stop) return;
        if (wake != Wake::DeviceChanged && now() < next_try) continue;
        first = open_usable(source);
        next_try = now() + kCaptureRetryInterval;
      }
    }
    if (!first) {
      answered = true;
      return answer.set_value(std::unexpected(std::move(first.error())));
    }
    CaptureLoop loop(source, *shared, std::move(*first), std::move(now));
    // A capture that had to wait announces that it runs now.
    shared->set_status(true, {}, answered);
    shared->set_shape(loop.shape().sample_rate, loop.shape().channels);
    if (!answered) {
      answered = true;
      answer.set_value(loop.shape());
    }
    loop.run();
  } catch (const std::exception& fault) {
    // Nothing may escape a thread; before the answer the fault becomes the error of start().
    if (!answered) {
      answer.set_value(fail(fault.what()));
    } else {
      AudioShared::on_stream_error(fault.what());
    }
  }
}

} // namespace

Result<std::unique_ptr<CaptureThread>> CaptureThread::start(std::unique_ptr<DeviceSource> source,
                                                            std::shared_ptr<AudioShared> shared, NowFn now,
                                                            FirstOpen first_open) {
  std::unique_ptr<CaptureThread> capture(new CaptureThread(std::move(source)));
  Answer answer;
  auto started = answer.get_future();
  capture->thread_ = std::thread(capture_thread, std::ref(*capture->source_), std::move(shared), std::move(now),
                                 std::move(answer), first_open);
  auto shape = started.get();
  if (!shape) return fail(std::move(shape.error())); // the destructor joins the ended thread
  capture->shape_ = *shape;
  return capture;
}

CaptureThread::~CaptureThread() {
  source_->request_stop();
  if (thread_.joinable()) thread_.join();
}

} // namespace morvelle
