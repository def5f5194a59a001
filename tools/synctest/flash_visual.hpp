#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "renderer/offscreen_renderer.hpp"

namespace morvelle::synctest {

// The beat at or above which the flash visual draws white.
inline constexpr float kFlashThreshold = 0.25f;

// The flash visual is drawn as this visual number, that is by the matrix pipeline.
inline constexpr std::uint32_t kFlashVisual = kLastFractalVisual + 1;

// A visual that shows nothing but the beat: white while the uniform block's beat is at or above
// kFlashThreshold, black otherwise. It reads the same uniform block as the program's visuals and
// goes through the same pipelines, passes and read-back.
inline std::string flash_shader() {
  std::string text = R"(
struct Uniforms {
  resolution: vec2<f32>, time: f32, pulse: f32, audio_active: f32, beat: f32, trip_time: f32,
  trip_scene: f32, style: f32, fractal_num: f32, mx_speed: f32, mx_glow: f32, mx_intensity: f32,
  _pad0: f32, _pad1: f32, _pad2: f32,
};
@group(0) @binding(0) var<uniform> u: Uniforms;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}

@fragment
fn fs_main() -> @location(0) vec4<f32> {
  let on = select(0.0, 1.0, u.beat >= THRESHOLD);
  return vec4<f32>(on, on, on, 1.0);
}
)";
  char threshold[32];
  const auto written =
      std::to_chars(threshold, threshold + sizeof(threshold), kFlashThreshold, std::chars_format::fixed, 6);
  text.replace(text.find("THRESHOLD"), 9, std::string(threshold, written.ptr));
  return text;
}

// Both pipelines draw the flash, so no visual number shows anything else.
inline VisualShaders flash_shaders() { return VisualShaders{flash_shader(), flash_shader()}; }

} // namespace morvelle::synctest
