#pragma once

#include <chrono>
#include <cstdint>

#include "common/clock.hpp"

namespace morvelle {

// Counts frames in windows of at least one second.
class FrameRateCounter {
public:
  explicit FrameRateCounter(Instant window_start) : window_start_(window_start) {}

  // Counts one frame; `now` is read after the frame's work.
  void frame_done(Instant now) {
    ++frames_in_window_;
    if (now - window_start_ >= std::chrono::seconds(1)) {
      fps_ = frames_in_window_;
      frames_in_window_ = 0;
      window_start_ = now;
    }
  }
  std::uint32_t fps() const { return fps_; }

private:
  Instant window_start_;
  std::uint32_t frames_in_window_ = 0;
  std::uint32_t fps_ = 0;
};

} // namespace morvelle
