#pragma once

#include <cstdint>
#include <optional>

#include "common/clock.hpp"
#include "core/scene_generator.hpp"
#include "core/trip_params.hpp"

namespace morvelle {

// A pause in the sound longer than this starts a new song (and a new region).
inline constexpr float kSongGapSeconds = 1.5f;

// The dive through the current visual: when it began and which region it shows.
class TripClock {
public:
  TripClock(Instant start, SceneSeed seed)
      : trip_start_(start), silence_since_(start), trip_scene_(seed.trip_scene), rng_state_(seed.rng_state) {}

  // Once per frame with whether audio is active in this frame.
  void advance_trip(Instant now, bool active);
  // A visual was started from the menu.
  void restart_trip(Instant now);
  // Steps the generator to a scene different from the current one.
  void next_scene();

  // Seconds since the trip began, as f32.
  float trip_time(Instant now) const { return seconds_between(trip_start_, now); }

  std::uint32_t trip_scene() const { return trip_scene_; }
  std::uint64_t rng_state() const { return rng_state_; }
  bool trip_started() const { return trip_started_; }
  Instant trip_start() const { return trip_start_; }
  std::optional<Instant> silence_since() const { return silence_since_; }

private:
  Instant trip_start_;
  std::optional<Instant> silence_since_;
  bool trip_started_ = false;
  std::uint32_t trip_scene_;
  std::uint64_t rng_state_;
};

} // namespace morvelle
