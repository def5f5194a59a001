#pragma once

#include <cstddef>
#include <cstdint>

#include "common/clock.hpp"
#include "core/audio_features.hpp"
#include "core/catalogue.hpp"
#include "core/trip_params.hpp"

namespace morvelle {

// The per-frame block read by both visual shaders; mirrors their WGSL `Uniforms` byte for byte.
struct Uniforms {
  float resolution_x = 0.0f;
  float resolution_y = 0.0f;
  float time = 0.0f;
  float pulse = 0.0f;
  float audio_active = 0.0f;
  float beat = 0.0f;
  float trip_time = 0.0f;
  float trip_scene = 0.0f;
  float style = 0.0f;
  float fractal_num = 0.0f;
  float mx_speed = 1.0f;
  float mx_glow = 1.0f;
  float mx_intensity = 1.0f;
  float pad0 = 0.0f;
  float pad1 = 0.0f;
  float pad2 = 0.0f;
};
static_assert(sizeof(Uniforms) == 64);
static_assert(offsetof(Uniforms, time) == 8);
static_assert(offsetof(Uniforms, audio_active) == 16);
static_assert(offsetof(Uniforms, trip_time) == 24);
static_assert(offsetof(Uniforms, fractal_num) == 36);
static_assert(offsetof(Uniforms, mx_intensity) == 48);
static_assert(offsetof(Uniforms, pad2) == 60);

// The internal render size the renderer starts with.
inline constexpr PixelSize kInitialRenderSize{1920, 1080};

// The buffer's contents before the first frame.
Uniforms initial_uniforms();

// Fills the block for one frame: `elapsed` is the time since the renderer started.
Uniforms pack_uniforms(PixelSize render_size, Nanos elapsed, const AudioFeatures& audio, const TripParams& trip);

} // namespace morvelle
