#pragma once

#include <memory>

#include "common/error.hpp"

namespace morvelle::platform {

// What the desktop is asked to keep awake: the display (no screen saver, no blanking) and the
// system (no sleep).
enum class WakeLevel { None, System, Display, DisplayAndSystem };

// Asks the desktop to keep awake what a level names, until asked for another level or destroyed.
// One thread only (on Windows the request belongs to the calling thread).
class WakeRequester {
public:
  virtual ~WakeRequester() = default;
  // Replaces the earlier request. An error tells that the desktop refused.
  virtual Status request(WakeLevel level) = 0;
};

// The desktop's own: the thread's execution state on Windows; elsewhere the screen saver inhibit
// of the session bus, which does nothing where there is no bus or no screen saver service.
std::unique_ptr<WakeRequester> open_wake_requester();

} // namespace morvelle::platform
