#pragma once

#include <memory>

#include "platform/wake_request.hpp"

namespace morvelle {

// What is kept awake: the display while the visuals are in view (the window shown and not
// minimised), and the system while a recording runs, in view or not.
platform::WakeLevel wake_level(bool in_view, bool recording);

// Keeps the desktop's display on for the program: asks the requester for the level the window's
// state calls for, only when it changes, and lets go at the end. Event-loop thread only.
class DisplayKeepalive {
public:
  // Without a requester it does nothing.
  explicit DisplayKeepalive(std::unique_ptr<platform::WakeRequester> requester);
  ~DisplayKeepalive();
  DisplayKeepalive(const DisplayKeepalive&) = delete;
  DisplayKeepalive& operator=(const DisplayKeepalive&) = delete;

  // Cheap enough for every turn of the loop. The desktop's first refusal is told on standard error.
  void update(bool in_view, bool recording);
  // Lets go for good, before the process ends: later updates do nothing.
  void end();

private:
  std::unique_ptr<platform::WakeRequester> requester_;
  platform::WakeLevel held_ = platform::WakeLevel::None;
  bool refusal_told_ = false;
};

} // namespace morvelle
