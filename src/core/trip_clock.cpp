/*
 * Restarts the trip when sound returns after a pause longer than kSongGapSeconds, drawing a new
 * scene on every start but the first.
 */
#include "core/trip_clock.hpp"

namespace morvelle {

void TripClock::next_scene() {
  rng_state_ = step_scene_state(rng_state_);
  const std::uint32_t drawn = scene_of(rng_state_);
  // When the draw repeats the current scene, the following scene is taken instead, wrapping at
  // kSceneCount, so the scene always changes.
  trip_scene_ = drawn != trip_scene_ ? drawn : (drawn + 1) % kSceneCount;
}

void TripClock::advance_trip(Instant now, bool active) {
  if (!active) {
    if (!silence_since_) silence_since_ = now;
    return;
  }
  if (!silence_since_) return;
  const float gap = seconds_between(*silence_since_, now);
  if (trip_started_ && gap <= kSongGapSeconds) {
    silence_since_.reset();
    return;
  }
  trip_start_ = now;
  if (trip_started_) next_scene();
  trip_started_ = true;
  silence_since_.reset();
}

void TripClock::restart_trip(Instant now) {
  trip_start_ = now;
  next_scene();
  silence_since_.reset();
  trip_started_ = true;
}

} // namespace morvelle
