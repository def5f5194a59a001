#pragma once

#include <string_view>

namespace morvelle::test {

// Test entry points appended to the matrix shader's own text.
inline constexpr std::string_view kMatrixProbes = R"(
@fragment fn probe_h1(in: VertexOut) -> @location(0) vec4<f32> {
  return vec4<f32>(h1(probe_input(in.position).x), 0.0, 0.0, 1.0);
}
@fragment fn probe_h2(in: VertexOut) -> @location(0) vec4<f32> {
  return vec4<f32>(h2(probe_input(in.position).xy), 0.0, 0.0, 1.0);
}
// The column hashes exactly as the image computes them: the compiler may fold the constant factor
// into the hash's own, so h1 of a precomputed product can differ in its last bits.
@fragment fn probe_column_a(in: VertexOut) -> @location(0) vec4<f32> {
  let cid = floor(probe_input(in.position).x) + 0.5;
  return vec4<f32>(h1(cid * 0.571), h1(cid * 0.773), h1(cid * 0.911), h1(cid * 0.137));
}
@fragment fn probe_column_b(in: VertexOut) -> @location(0) vec4<f32> {
  let cid = floor(probe_input(in.position).x) + 0.5;
  return vec4<f32>(h1(cid * 0.291), h1(cid * 0.411), h1(cid * 0.713), 1.0);
}
@fragment fn probe_neon_green(in: VertexOut) -> @location(0) vec4<f32> {
  return vec4<f32>(neon_green(), 1.0);
}
@fragment fn probe_line_segment(in: VertexOut) -> @location(0) vec4<f32> {
  let a = probe_input(in.position);
  return vec4<f32>(line_segment(a.xy, vec2<f32>(0.2, 0.3), vec2<f32>(0.7, 0.6), a.z), 0.0, 0.0, 1.0);
}
@fragment fn probe_glyph(in: VertexOut) -> @location(0) vec4<f32> {
  let a = probe_input(in.position);
  return vec4<f32>(glyph(a.xy, a.z), 0.0, 0.0, 1.0);
}
@fragment fn probe_fractal_circuit(in: VertexOut) -> @location(0) vec4<f32> {
  let a = probe_input(in.position);
  return vec4<f32>(fractal_circuit(a.xy, a.z, a.w), 0.0, 0.0, 1.0);
}
)";

} // namespace morvelle::test
