/*
 * Turns the window's state into a wake level and asks the requester only when that level changes;
 * the first refusal is printed once, and end() drops back to no level before it lets go of the
 * requester.
 */
#include "app/display_keepalive.hpp"

#include <string>

#include "common/console.hpp"

namespace morvelle {

using platform::WakeLevel;

WakeLevel wake_level(bool in_view, bool recording) {
  if (in_view) return recording ? WakeLevel::DisplayAndSystem : WakeLevel::Display;
  return recording ? WakeLevel::System : WakeLevel::None;
}

DisplayKeepalive::DisplayKeepalive(std::unique_ptr<platform::WakeRequester> requester)
    : requester_(std::move(requester)) {}

DisplayKeepalive::~DisplayKeepalive() { end(); }

void DisplayKeepalive::update(bool in_view, bool recording) {
  const WakeLevel level = wake_level(in_view, recording);
  if (!requester_ || level == held_) return;
  // held_ is set before the request, so a refused level is not asked for again on every turn of
  // the loop.
  held_ = level;
  if (auto requested = requester_->request(level); !requested && !refusal_told_) {
    refusal_told_ = true;
    print_error_line("Scherm aan houden mislukt: " + requested.error().to_string());
  }
}

void DisplayKeepalive::end() {
  update(false, false);
  requester_.reset();
}

} // namespace morvelle
