#pragma once

#include <chrono>

#include "common/clock.hpp"

namespace morvelle::test {

// A monotonic clock that moves only when told to.
class FakeClock {
public:
  Instant now() const { return now_; }
  NowFn fn() {
    return [this] { return now_; };
  }
  void advance(double seconds) { now_ += std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(seconds)); }

private:
  Instant now_{std::chrono::seconds(1000)};
};

} // namespace morvelle::test
