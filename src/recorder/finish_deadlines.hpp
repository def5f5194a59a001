#pragma once

#include <chrono>
#include <cstdint>

#include "common/clock.hpp"

namespace morvelle {

// How long the finish of a recording waits for its children before it ends them.
struct FinishDeadlines {
  // The least an encoder is given to work off what it still has once its input has ended.
  Nanos encoder_least = std::chrono::seconds(30);
  // A join whose progress has not moved for this long is ended.
  Nanos join_stall = std::chrono::seconds(30);
};

// Frames per second an encoder of a width x height recording is counted on to manage at the
// least, however loaded the machine: far below what it needs to keep up, so that only an encoder
// that has stopped working runs out of time.
double slowest_encode_rate(std::uint32_t width, std::uint32_t height);

// How long an encoder that still has `backlog_frames` to encode is given: the backlog at the
// slowest rate for its size, and never less than `least`.
Nanos encoder_deadline(std::uint64_t backlog_frames, std::uint32_t width, std::uint32_t height, Nanos least);

} // namespace morvelle
