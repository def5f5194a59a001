/*
 * Mirrors the 64-byte uniform block field by field, so the struct can be copied byte for byte into
 * the GPU's uniform buffer.
 */
#pragma once

#include <cstddef>

namespace morvelle::test {

// The 64-byte uniform block both visual shaders read, field for field.
struct FrameUniforms {
  float resolution_x = 1920.0f;
  float resolution_y = 1080.0f;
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
// These offsets pin the layout: sixteen four-byte floats, with trip_time seventh (offset 24) and
// mx_intensity thirteenth (offset 48).
static_assert(sizeof(FrameUniforms) == 64);
static_assert(offsetof(FrameUniforms, trip_time) == 24);
static_assert(offsetof(FrameUniforms, mx_intensity) == 48);

} // namespace morvelle::test
