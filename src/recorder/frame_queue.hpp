#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace morvelle {

// One frame on its way to the encoder: its pixels (moved, never copied) and when it was rendered.
struct QueuedFrame {
  std::vector<std::byte> pixels;
  Instant rendered_at{};
};

// The writer only ever writes the newest frame, so two places are enough: one frame being
// replaced while the next arrives. More would only hold frames that are dropped unwritten.
inline constexpr std::size_t kFrameQueueCapacity = 2;

inline constexpr const char* kQueueClosedText = "frame-wachtrij is gesloten";

namespace detail {
struct FrameQueueState;
}

// Producer end, held by the recording on the event-loop thread. Closes the queue when destroyed.
class FrameSender {
public:
  explicit FrameSender(std::shared_ptr<detail::FrameQueueState> state) : state_(std::move(state)) {}
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&&) noexcept;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  ~FrameSender() { close(); }

  // Appends without blocking; when the queue is full the oldest frame is dropped. Fails (and
  // drops `frame`) once the receiver is gone.
  Status push(QueuedFrame&& frame);
  // Ends the stream: the receiver still gets what is queued, then sees the end.
  void close();
  std::size_t queued() const;
  // Frames dropped unwritten because the queue was full.
  std::size_t dropped() const;

private:
  std::shared_ptr<detail::FrameQueueState> state_;
};

// Consumer end, held by the writer thread. Destroying it makes later pushes fail.
class FrameReceiver {
public:
  explicit FrameReceiver(std::shared_ptr<detail::FrameQueueState> state) : state_(std::move(state)) {}
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&&) noexcept;
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  ~FrameReceiver() { release(); }

  // Blocks until a frame arrives; none when the queue was closed and is empty.
  std::optional<QueuedFrame> wait_next();

  enum class Poll { Frame, Empty, Closed };
  struct Taken {
    Poll poll = Poll::Empty;
    QueuedFrame frame; // for Poll::Frame
  };
  // Takes the oldest frame without waiting.
  Taken try_take();

  // Gives up the consumer end: queued frames are freed and pushes fail from now on.
  void release();

private:
  std::shared_ptr<detail::FrameQueueState> state_;
};

struct FrameQueue {
  FrameSender sender;
  FrameReceiver receiver;
};

FrameQueue make_frame_queue(std::size_t capacity = kFrameQueueCapacity);

} // namespace morvelle
