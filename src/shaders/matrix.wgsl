// Stand-in for the matrix visual: green columns falling at the chosen speed.

struct Uniforms {
  resolution: vec2<f32>,
  time: f32,
  pulse: f32,
  audio_active: f32,
  beat: f32,
  trip_time: f32,
  trip_scene: f32,
  style: f32,
  fractal_num: f32,
  mx_speed: f32,
  mx_glow: f32,
  mx_intensity: f32,
  _pad0: f32,
  _pad1: f32,
  _pad2: f32,
};

@group(0) @binding(0) var<uniform> u: Uniforms;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = frag.xy / u.resolution;
  let column = floor(uv.x * 48.0);
  let drop = fract(uv.y - u.trip_time * 0.3 * u.mx_speed * (0.5 + fract(column * 0.618)));
  let green = pow(drop, 4.0) * u.mx_intensity * (0.7 + 0.3 * u.mx_glow);
  return vec4<f32>(0.1 * green, clamp(green, 0.0, 1.0), 0.2 * green, 1.0);
}
