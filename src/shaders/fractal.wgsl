// Stand-in for the fractal visual: a colour gradient that follows the uniforms, with the logo
// fading out over the first seconds.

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
@group(1) @binding(0) var logo_texture: texture_2d<f32>;
@group(1) @binding(1) var logo_sampler: sampler;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {
  let uv = frag.xy / u.resolution;
  let phase = u.trip_time * 0.2 + u.trip_scene * 0.7 + u.fractal_num;
  let base = vec3<f32>(uv.x, uv.y, 0.5 + 0.5 * sin(phase + uv.x * 3.0));
  let colour = base * (0.6 + 0.4 * u.beat) + vec3<f32>(0.1 * u.pulse * u.audio_active);

  // The logo, square and centred, over the first seconds.
  let side = min(u.resolution.x, u.resolution.y) * 0.5;
  let logo_uv = (frag.xy - (u.resolution - vec2<f32>(side)) * 0.5) / side;
  let logo = textureSample(logo_texture, logo_sampler, clamp(logo_uv, vec2<f32>(0.0), vec2<f32>(1.0)));
  let in_logo = step(0.0, logo_uv.x) * step(0.0, logo_uv.y) * step(logo_uv.x, 1.0) * step(logo_uv.y, 1.0);
  let fade = clamp(3.0 - u.time, 0.0, 1.0) * in_logo;
  return vec4<f32>(mix(clamp(colour, vec3<f32>(0.0), vec3<f32>(1.0)), logo.rgb, fade), 1.0);
}
