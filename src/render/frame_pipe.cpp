/*
 * Moves frames through a bounded queue from the caller to a writer thread that copies each one to
 * the child's pipe. push waits while kFramePipeCapacity frames are queued; run pops under the lock
 * but writes outside it, so push can add frames during a slow write. A write error is kept in
 * failure_, which push and finish report; stop sets closing_, joins the thread, then closes the
 * pipe.
 */
#include "render/frame_pipe.hpp"

#include <span>
#include <utility>

namespace morvelle {

// thread_ is declared last, so the mutex, condition and queue that run() uses are built before it
// starts.
FramePipe::FramePipe(platform::PipeWriter pipe) : pipe_(std::move(pipe)), thread_([this] { run(); }) {}

FramePipe::~FramePipe() { stop(false); }

Status FramePipe::push(std::vector<std::byte>&& frame) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || closing_ || queue_.size() < kFramePipeCapacity; });
  if (failure_) return fail(*failure_);
  if (closing_) return fail("frame-invoer is al gesloten");
  queue_.push_back(std::move(frame));
  changed_.notify_all();
  return {};
}

Status FramePipe::finish() {
  stop(true);
  if (failure_) return fail(*failure_);
  return {};
}

void FramePipe::abandon() { stop(false); }

void FramePipe::stop(bool drain) {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (!drain) queue_.clear();
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  pipe_.close();
}

void FramePipe::run() {
  for (;;) {
    std::vector<std::byte> frame;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      frame = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
    }
    if (auto written = pipe_.write_all(std::span<const std::byte>(frame)); !written) {
      std::lock_guard lock(mutex_);
      failure_ = written.error();
      queue_.clear();
      changed_.notify_all();
      return;
    }
  }
}

} // namespace morvelle
