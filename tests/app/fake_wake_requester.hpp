#pragma once

#include <vector>

#include "platform/wake_request.hpp"

namespace morvelle::test {

// Stands in for the desktop: remembers every level asked for, and refuses when told to.
class FakeWakeRequester final : public platform::WakeRequester {
public:
  struct Log {
    std::vector<platform::WakeLevel> levels;
    bool refuse = false;
    bool destroyed = false;
  };
  explicit FakeWakeRequester(Log& log) : log_(log) {}
  ~FakeWakeRequester() override { log_.destroyed = true; }
  Status request(platform::WakeLevel level) override {
    log_.levels.push_back(level);
    if (log_.refuse) return fail("geweigerd");
    return {};
  }

private:
  Log& log_;
};

} // namespace morvelle::test
