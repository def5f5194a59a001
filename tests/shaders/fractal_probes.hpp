#pragma once

#include <string_view>

namespace morvelle::test {

// Test entry points appended to the fractal shader's own text.
inline constexpr std::string_view kFractalProbes = R"(
@fragment fn probe_h1(in: VertexOut) -> @location(0) vec4<f32> {
  return vec4<f32>(hash11(probe_input(in.position).x), 0.0, 0.0, 1.0);
}
// The seeds as the image computes them, hash11 of base + 1, + 7 and + 19.
@fragment fn probe_seeds(in: VertexOut) -> @location(0) vec4<f32> {
  let base = probe_input(in.position).x;
  return vec4<f32>(hash11(base + 1.0), hash11(base + 7.0), hash11(base + 19.0), 1.0);
}
@fragment fn probe_palette(in: VertexOut) -> @location(0) vec4<f32> {
  let a = probe_input(in.position);
  return vec4<f32>(palette(a.x, a.y, a.z, a.w), 1.0);
}
@fragment fn probe_scenes(in: VertexOut) -> @location(0) vec4<f32> {
  let s = i32(probe_input(in.position).x);
  return vec4<f32>(scene_center(s), scene_center_two(s));
}
@fragment fn probe_scene_three(in: VertexOut) -> @location(0) vec4<f32> {
  let s = i32(probe_input(in.position).x);
  return vec4<f32>(scene_center_three(s), 0.0, 1.0);
}
@fragment fn probe_rotate(in: VertexOut) -> @location(0) vec4<f32> {
  let a = probe_input(in.position);
  return vec4<f32>(rotate(a.xy, a.z), 0.0, 1.0);
}
@fragment fn probe_mandelbrot(in: VertexOut) -> @location(0) vec4<f32> {
  let a = probe_input(in.position);
  return mandelbrot(a.xy, i32(a.z));
}
@fragment fn probe_logo_layer(in: VertexOut) -> @location(0) vec4<f32> {
  return logo_layer(probe_input(in.position).xy);
}
)";

} // namespace morvelle::test
