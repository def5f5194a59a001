#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "platform/process.hpp"

namespace morvelle {

// Frames held between the read-back and the encoder's input: enough that a slow write does not
// stall the drawing at once, few enough that memory stays small at 4K.
inline constexpr std::size_t kFramePipeCapacity = 4;

// Hands every frame, in order and none dropped, to a child's standard input from a thread of its
// own, so that drawing goes on while the encoder takes the previous frames.
class FramePipe {
public:
  explicit FramePipe(platform::PipeWriter pipe);
  // Closes the input and joins the thread; frames not yet written are dropped.
  ~FramePipe();
  FramePipe(const FramePipe&) = delete;
  FramePipe& operator=(const FramePipe&) = delete;

  // Queues a frame, waiting while the queue is full. Fails once a write has failed.
  Status push(std::vector<std::byte>&& frame);
  // Writes what is queued, then closes the child's input. The first write error, if any.
  Status finish();
  // Drops what is queued and closes the child's input.
  void abandon();

private:
  void run();
  void stop(bool drain);

  platform::PipeWriter pipe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::byte>> queue_;
  bool closing_ = false;
  std::optional<Error> failure_;
  std::thread thread_;
};

} // namespace morvelle
