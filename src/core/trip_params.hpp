#pragma once

#include <cstdint>

namespace morvelle {

// Values handed from the frame loop to the renderer each frame.
struct TripParams {
  float trip_time = 0.0f;
  float trip_scene = 0.0f;
  std::uint32_t style = 0;
  std::uint32_t visual = 1;
  float mx_speed = 1.0f;
  float mx_glow = 1.0f;
  float mx_intensity = 1.0f;
};

} // namespace morvelle
