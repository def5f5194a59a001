#include "audio/capture_thread.hpp"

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

// The capture thread. The promise is the thread's own: start() may return (and its future go)
// while set_value is still running here.
void capture_thread(DeviceSource& source, std::shared_ptr<AudioShared> shared, NowFn now, Answer answer) {
  bool answered = false;
  try {
    const SourceCloser closer(source);
    auto first = source.open_default();
    if (first) {
      if (auto usable = check_stream_format((*first)->format()); !usable) first = std::unexpected(usable.error());
    }
    if (!first) {
      answered = true;
      return answer.set_value(std::unexpected(std::move(first.error())));
    }
    CaptureLoop loop(source, *shared, std::move(*first), std::move(now));
    answered = true;
    answer.set_value(loop.shape());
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
                                                            std::shared_ptr<AudioShared> shared, NowFn now) {
  std::unique_ptr<CaptureThread> capture(new CaptureThread(std::move(source)));
  Answer answer;
  auto started = answer.get_future();
  capture->thread_ =
      std::thread(capture_thread, std::ref(*capture->source_), std::move(shared), std::move(now), std::move(answer));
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
