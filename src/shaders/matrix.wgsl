// Matrix One: columns of procedural glyphs falling in neon green over a folded-grid circuit, with
// beat-driven scanline surges and glitch bands.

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

struct VertexOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32) -> VertexOut {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  let xy = corners[vertex_index];
  var out: VertexOut;
  out.position = vec4<f32>(xy, 0.0, 1.0);
  out.uv = xy * 0.5 + vec2<f32>(0.5, 0.5);
  return out;
}

// smoothstep with the edges given high to low: a ramp falling from 1 at `hi` to 0 at `lo`. Written
// out because the builtin leaves reversed edges undefined on some backends.
fn smoothstep_falling(hi: f32, lo: f32, x: f32) -> f32 {
  let t = clamp((x - hi) / (lo - hi), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

fn h1(n: f32) -> f32 {
  return fract(sin(n * 127.1 + 311.7) * 43758.5453);
}

fn h2(p: vec2<f32>) -> f32 {
  return fract(sin(p.x * 127.1 + p.y * 311.7) * 43758.5453);
}

fn neon_green() -> vec3<f32> {
  return vec3<f32>(57.0 / 255.0, 1.0, 20.0 / 255.0);
}

fn line_segment(p: vec2<f32>, a: vec2<f32>, b: vec2<f32>, width: f32) -> f32 {
  let pa = p - a;
  let ba = b - a;
  let h = clamp(dot(pa, ba) / max(dot(ba, ba), 0.0001), 0.0, 1.0);
  return smoothstep_falling(width, 0.0, length(pa - ba * h));
}

// A synthetic symbol in one character cell (0..1, origin top-left, y down).
fn glyph(cell_uv: vec2<f32>, id: f32) -> f32 {
  let x = cell_uv.x;
  let y = cell_uv.y;
  let margin = smoothstep(0.0, 0.075, x) * smoothstep_falling(1.0, 0.925, x) * smoothstep(0.0, 0.075, y) *
               smoothstep_falling(1.0, 0.925, y);
  let r0 = h1(id + 1.0);
  let r1 = h1(id + 2.0);
  let r2 = h1(id + 3.0);
  let r3 = h1(id + 4.0);
  let w = 0.045 + 0.018 * r3;
  var v = line_segment(cell_uv, vec2<f32>(0.28, 0.16), vec2<f32>(0.28 + 0.28 * r0, 0.84), w);
  v += line_segment(cell_uv, vec2<f32>(0.70, 0.18), vec2<f32>(0.32 + 0.28 * r1, 0.78), w * 0.85);
  v += line_segment(cell_uv, vec2<f32>(0.18, 0.30 + 0.26 * r2), vec2<f32>(0.82, 0.28 + 0.28 * r2), w * 0.75);
  v += line_segment(cell_uv, vec2<f32>(0.18 + 0.20 * r1, 0.78), vec2<f32>(0.84 - 0.18 * r0, 0.78 - 0.24 * r2),
                    w * 0.65);
  if (r1 >= 0.48) {
    let dot_centre = vec2<f32>(0.25 + 0.55 * r2, 0.18 + 0.64 * r0);
    v += smoothstep_falling(0.075, 0.0, length(cell_uv - dot_centre));
  }
  return clamp(v, 0.0, 1.0) * margin;
}

fn fractal_circuit(p: vec2<f32>, t: f32, energy: f32) -> f32 {
  var z = p;
  var acc = 0.0;
  for (var i = 0; i < 5; i++) {
    z = abs(z) / clamp(dot(z, z), 0.24, 2.2) - vec2<f32>(0.62, 0.48);
    z = vec2<f32>(0.84 * z.x + 0.54 * z.y, -0.54 * z.x + 0.84 * z.y);
    let grid = min(abs(fract(z.x * 3.0 + t * 0.03) - 0.5), abs(fract(z.y * 3.0 - t * 0.025) - 0.5));
    acc += exp(-44.0 * grid) * (0.18 + 0.06 * f32(i)) * (0.55 + energy);
  }
  return clamp(acc, 0.0, 1.0);
}

fn matrix_two(in: VertexOut) -> vec4<f32> {
  let green = neon_green();
  let uv = vec2<f32>(in.uv.x, 1.0 - in.uv.y);
  let px = uv * u.resolution;
  let aspect = u.resolution.x / max(u.resolution.y, 1.0);
  let centered = (uv * 2.0 - vec2<f32>(1.0, 1.0)) * vec2<f32>(aspect, 1.0);

  let beat = clamp(u.beat, 0.0, 1.0);
  let pulse = clamp(u.pulse, 0.0, 1.0);
  let audio = clamp(u.audio_active, 0.0, 1.0);
  let speed_ctl = max(u.mx_speed, 0.1);
  let glow_ctl = max(u.mx_glow, 0.1);
  let int_ctl = max(u.mx_intensity, 0.1);

  let top_glow = exp(-length((uv - vec2<f32>(0.5, 0.02)) * vec2<f32>(1.35, 2.4)) * 3.0);
  let bottom_glow = exp(-abs(uv.y - 0.98) * 18.0) * 0.12;
  let grid_x = exp(-42.0 * abs(fract(px.x / 96.0) - 0.5));
  let scan = 0.5 + 0.5 * sin(px.y * 0.78 + u.time * 4.0);
  var colour = green * (0.030 * top_glow + 0.018 * grid_x + bottom_glow + 0.010 * scan);

  let char_w = clamp(u.resolution.x / 78.0, 11.0, 24.0);
  let char_h = char_w * 1.38;
  let rows = u.resolution.y / char_h;
  let col_f = px.x / char_w;
  let row_f = px.y / char_h;
  let col = floor(col_f);
  let row = floor(row_f);
  let cell_uv = vec2<f32>(fract(col_f), fract(row_f));

  let cid = col + 0.5;
  let col_active = step(0.08, h1(cid * 0.571));
  let col_opacity = 0.26 + 0.48 * h1(cid * 0.773);
  let col_size_flutter = 0.80 + 0.36 * h1(cid * 0.911);
  let fall = (0.11 + h1(cid * 0.137) * 0.36) * speed_ctl * (1.0 + pulse * 1.15 + beat * 2.85);
  let phase = h1(cid * 0.291) * rows;

  let head = fract((u.time * fall + phase) / rows) * rows;
  var d = head - row;
  if (d < 0.0) {
    d += rows;
  }

  let trail_len = (10.0 + h1(cid * 0.411) * 26.0) * (0.85 + pulse * 0.55);
  var trail = 0.0;
  if (d < 1.0) {
    trail = 1.0;
  } else if (d < trail_len) {
    trail = exp(-d * 4.2 / trail_len);
  }
  trail *= col_active * col_opacity;

  let char_rate = 1.2 + h1(cid * 0.713) * 8.0 + pulse * 4.0;
  let slot = floor(u.time * char_rate + row * 0.17 + cid * 0.11 + beat * 2.0);
  let shape = glyph(cell_uv, h2(vec2<f32>(cid, slot)));

  let head_mask = smoothstep_falling(1.18, 0.0, d);
  let symbol_mask = trail * (0.22 + 0.78 * shape) * col_size_flutter;
  let head_col = vec3<f32>(0.96, 1.0, 0.94) * symbol_mask * head_mask * (1.60 + beat * 2.05);
  let trail_col = green * symbol_mask * (1.0 - head_mask * 0.25) * (1.24 + pulse * 0.72);

  let dist_c = length(cell_uv - vec2<f32>(0.5, 0.5));
  let glow = trail * smoothstep_falling(0.58, 0.0, dist_c) * glow_ctl * (0.48 + 1.36 * pulse + 1.34 * beat);
  let glow_col = green * glow * 0.68;

  colour += (head_col + trail_col + glow_col) * int_ctl;

  let circuit = fractal_circuit(centered * (1.20 + 0.20 * sin(u.trip_time * 0.08)), u.time, pulse);
  colour += green * circuit * (0.12 + 0.26 * pulse + 0.16 * beat) * int_ctl;

  colour += green * max(sin(px.y * 0.82 + u.time * 7.0), 0.0) * beat * 0.045;

  let glitch_seed = h1(floor(uv.y * rows * 0.65) + floor(u.time * (3.0 + beat * 8.0)));
  colour += green * step(0.968, glitch_seed) * beat * (0.12 + 0.18 * pulse);

  let vignette = clamp(1.0 - dot(centered, centered) * 0.62, 0.0, 1.0);
  colour *= 0.42 + 0.58 * vignette;

  let intro = smoothstep(0.35, 2.2, u.time);
  let activity = 0.72 + 0.28 * audio;
  colour *= intro * activity;

  colour = colour / (vec3<f32>(0.82) + colour);
  colour = pow(max(colour, vec3<f32>(0.0)), vec3<f32>(0.72));
  return vec4<f32>(colour, 1.0);
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  if (u.fractal_num >= 3.5) {
    return matrix_two(in);
  }
  // Never drawn by the renderer for the fractal visuals; opaque black keeps the output defined.
  return vec4<f32>(0.0, 0.0, 0.0, 1.0);
}
