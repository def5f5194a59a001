#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "renderer/offscreen_renderer.hpp"

namespace morvelle::test {

// Test-only visuals with exactly known output, drawn through the program's own pipelines. Every
// channel is 0 or 1, so the sRGB target stores exactly 0 or 255. The first 8 pixels of row 0
// carry the bits of u32(trip_scene), so each frame can be told apart; the rest is a pattern of x
// and y that any row mix-up or pitch error would break. The matrix variant swaps red and blue.
inline std::string pattern_shader(bool swap_red_blue) {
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

fn bit(v: bool) -> f32 { return select(0.0, 1.0, v); }

@fragment
fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {
  let x = u32(frag.x);
  let y = u32(frag.y);
  if (y == 0u && x < 8u) {
    let on = bit(((u32(u.trip_scene) >> x) & 1u) == 1u);
    return vec4<f32>(on, on, on, 1.0);
  }
  let c = vec4<f32>(bit(x % 3u == 0u), bit(y % 2u == 1u), bit((x / 7u + y) % 2u == 0u), 1.0);
  return SWIZZLE;
}
)";
  text.replace(text.find("SWIZZLE"), 7, swap_red_blue ? "c.bgra" : "c");
  return text;
}

inline VisualShaders pattern_shaders() { return VisualShaders{pattern_shader(false), pattern_shader(true)}; }

// The RGBA bytes the pattern shader writes at (x, y) for frame `id`.
inline std::array<std::uint8_t, 4> expected_pattern(std::uint32_t x, std::uint32_t y, std::uint32_t id, bool swapped) {
  auto on = [](bool b) { return static_cast<std::uint8_t>(b ? 255 : 0); };
  if (y == 0 && x < 8) {
    const std::uint8_t v = on(((id >> x) & 1u) == 1u);
    return {v, v, v, 255};
  }
  std::array<std::uint8_t, 4> c{on(x % 3 == 0), on(y % 2 == 1), on((x / 7 + y) % 2 == 0), 255};
  if (swapped) std::swap(c[0], c[2]);
  return c;
}

// The frame id carried by the first 8 pixels of a frame's top row.
inline std::uint32_t frame_id(const CapturedFrame& frame) {
  std::uint32_t id = 0;
  for (std::uint32_t x = 0; x < 8; ++x)
    if (static_cast<std::uint8_t>(frame.pixels[x * 4]) == 255) id |= 1u << x;
  return id;
}

} // namespace morvelle::test
