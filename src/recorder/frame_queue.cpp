/*
 * Implements a bounded handoff of frames between one producer and one consumer that share a single
 * state object through shared_ptr. The sender pushes without blocking and evicts the oldest frame
 * when the queue is full. The receiver either blocks in wait_next or polls with try_take. Closing
 * the sender lets the receiver drain what is left before it sees the end, and releasing the
 * receiver makes later pushes fail. Every field is read and written under the one mutex.
 */
#include "recorder/frame_queue.hpp"

#include <deque>

namespace morvelle::detail {

struct FrameQueueState {
  explicit FrameQueueState(std::size_t cap) : capacity(cap) {}
  const std::size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::deque<QueuedFrame> frames;
  std::size_t dropped = 0;
  bool sender_closed = false;
  bool receiver_gone = false;
};

} // namespace morvelle::detail

namespace morvelle {

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

Status FrameSender::push(QueuedFrame&& frame) {
  if (!state_) return fail(kQueueClosedText);
  std::optional<QueuedFrame> oldest; // freed after the lock is released
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone || state_->sender_closed) return fail(kQueueClosedText);
    // With a capacity of 2 and two frames queued, a third push evicts the first and raises dropped
    // to 1. The empty check keeps a capacity of 0 from popping an empty deque.
    if (state_->frames.size() >= state_->capacity && !state_->frames.empty()) {
      oldest.emplace(std::move(state_->frames.front()));
      state_->frames.pop_front();
      ++state_->dropped;
    }
    state_->frames.push_back(std::move(frame));
  }
  // The notify comes after the lock is released, so the woken receiver does not block again on the
  // mutex.
  state_->arrived.notify_one();
  return {};
}

void FrameSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_closed = true;
  }
  state_->arrived.notify_one();
  // From here this sender holds no state, so push fails with the closed text and queued and
  // dropped return 0.
  state_.reset();
}

std::size_t FrameSender::queued() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->frames.size();
}

std::size_t FrameSender::dropped() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

std::optional<QueuedFrame> FrameReceiver::wait_next() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  // The wait ends only when a frame is queued or the sender has closed, and queued frames are
  // handed out before the end is reported.
  state_->arrived.wait(lock, [this] { return !state_->frames.empty() || state_->sender_closed; });
  if (state_->frames.empty()) return std::nullopt;
  QueuedFrame frame = std::move(state_->frames.front());
  state_->frames.pop_front();
  return frame;
}

FrameReceiver::Taken FrameReceiver::try_take() {
  if (!state_) return {Poll::Closed, {}};
  std::lock_guard lock(state_->mutex);
  if (!state_->frames.empty()) {
    Taken taken{Poll::Frame, std::move(state_->frames.front())};
    state_->frames.pop_front();
    return taken;
  }
  return {state_->sender_closed ? Poll::Closed : Poll::Empty, {}};
}

void FrameReceiver::release() {
  if (!state_) return;
  std::deque<QueuedFrame> left; // freed after the lock is released
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    left.swap(state_->frames);
  }
  state_.reset();
}

FrameQueue make_frame_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::FrameQueueState>(capacity);
  return FrameQueue{FrameSender(state), FrameReceiver(state)};
}

} // namespace morvelle
