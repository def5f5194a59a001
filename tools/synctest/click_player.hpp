#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "click_track.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"

namespace morvelle::synctest {

// Plays a click track into the sound server's default output on a thread of its own, and notes
// when each click's first sample leaves the sink (from the stream's latency at the time it was
// written). Stops and joins when destroyed.
class ClickPlayer {
public:
  static Result<std::unique_ptr<ClickPlayer>> start(const ClickTrack& track);
  ~ClickPlayer();
  ClickPlayer(const ClickPlayer&) = delete;
  ClickPlayer& operator=(const ClickPlayer&) = delete;

  // Stops playing; the first error the stream reported, if any.
  Status stop();
  // When the clicks played so far were heard, in order.
  std::vector<Instant> played() const;

private:
  struct Stream;
  ClickPlayer(ClickTrack track, std::unique_ptr<Stream> stream);
  void run();

  ClickTrack track_;
  std::unique_ptr<Stream> stream_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Instant> played_;
  Status outcome_;
  std::thread thread_;
};

} // namespace morvelle::synctest
