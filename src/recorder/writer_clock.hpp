#pragma once

#include <thread>

#include "common/clock.hpp"

namespace morvelle {

// The time source that paces the writer; tests drive a simulated one.
class WriterClock {
public:
  virtual ~WriterClock() = default;
  virtual Instant now() = 0;
  virtual void sleep_until(Instant deadline) = 0;
};

class SteadyWriterClock final : public WriterClock {
public:
  Instant now() override { return MonoClock::now(); }
  void sleep_until(Instant deadline) override { std::this_thread::sleep_until(deadline); }
};

} // namespace morvelle
