/*
 * Builds the shader uniform block, either the fixed start state or one frame's values taken from
 * render size, elapsed time, audio features and trip parameters.
 */
#include "renderer/uniforms.hpp"

#include <algorithm>

namespace morvelle {

Uniforms initial_uniforms() {
  Uniforms u;
  u.resolution_x = static_cast<float>(kInitialRenderSize.width);
  u.resolution_y = static_cast<float>(kInitialRenderSize.height);
  return u;
}

Uniforms pack_uniforms(PixelSize render_size, Nanos elapsed, const AudioFeatures& audio, const TripParams& trip) {
  Uniforms u;
  // A zero side counts as 1, so the shaders never see a zero resolution.
  u.resolution_x = static_cast<float>(std::max<std::uint32_t>(render_size.width, 1));
  u.resolution_y = static_cast<float>(std::max<std::uint32_t>(render_size.height, 1));
  u.time = seconds_f32(elapsed);
  // Pulse and trip time are kept at zero or above, and audio_active and beat within 0..1; the mx_
  // fields pass through unclamped.
  u.pulse = std::max(audio.pulse, 0.0f);
  u.audio_active = std::clamp(audio.audio_active, 0.0f, 1.0f);
  u.beat = std::clamp(audio.beat, 0.0f, 1.0f);
  u.trip_time = std::max(trip.trip_time, 0.0f);
  u.trip_scene = trip.trip_scene;
  u.style = static_cast<float>(trip.style);
  u.fractal_num = static_cast<float>(trip.visual);
  u.mx_speed = trip.mx_speed;
  u.mx_glow = trip.mx_glow;
  u.mx_intensity = trip.mx_intensity;
  return u;
}

} // namespace morvelle
