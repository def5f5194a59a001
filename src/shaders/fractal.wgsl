// Fractal One, Two and Three: deep zooms into the Mandelbrot set, coloured by escape time and
// orbit traps, with the start-up logo laid over the first seconds.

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

// The orbit Z(n) of the scene centre, computed in double precision on the CPU for one visual and
// scene (`visual` 1 to 3, `scene` the row of its scene table), in `points[n].xy`. Deep in a dive
// the sample points of neighbouring pixels differ by less than a float step, so there each pixel
// iterates only its small difference from this orbit. A uniform buffer: a software GPU reads from
// one several times faster than from a storage buffer.
const ORBIT_POINTS: u32 = 951u; // Three's 950 iterations and the start
struct ReferenceOrbit {
  visual: u32,
  scene: u32,
  length: u32,
  _pad: u32,
  points: array<vec4<f32>, ORBIT_POINTS>,
};
@group(2) @binding(0) var<uniform> reference: ReferenceOrbit;

struct VertexOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

const TAU: f32 = 6.2831853;
const LN2: f32 = 0.6931472;
// Below this many float steps (around the scene centre) per pixel the sample point is carried as
// the centre's reference orbit plus the pixel's offset.
const DIRECT_MIN_FLOAT_STEPS: f32 = 4.0;
// Bits of a float's significand after the leading one.
const FLOAT_FRACTION_BITS: f32 = 23.0;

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

fn hash11(n: f32) -> f32 {
  return fract(sin(n * 127.1 + 311.7) * 43758.5453123);
}

fn rotate(p: vec2<f32>, a: f32) -> vec2<f32> {
  let c = cos(a);
  let s = sin(a);
  return vec2<f32>(c * p.x - s * p.y, s * p.x + c * p.y);
}

fn palette(t: f32, energy: f32, hue: f32, style: f32) -> vec3<f32> {
  var a: vec3<f32>;
  var b: vec3<f32>;
  var c: vec3<f32>;
  var d: vec3<f32>;
  if (style < 0.5) {
    // Aurora Marine
    a = vec3<f32>(0.05, 0.03, 0.10);
    b = vec3<f32>(0.46, 0.50, 0.54);
    c = vec3<f32>(0.88, 1.30, 1.72);
    d = vec3<f32>(0.00, 0.34, 0.68);
  } else if (style < 1.5) {
    // Solar Forge
    a = vec3<f32>(0.10, 0.03, 0.01);
    b = vec3<f32>(0.54, 0.46, 0.36);
    c = vec3<f32>(0.82, 1.44, 2.06);
    d = vec3<f32>(0.04, 0.26, 0.62);
  } else if (style < 2.5) {
    // Reef Garden
    a = vec3<f32>(0.03, 0.07, 0.05);
    b = vec3<f32>(0.46, 0.52, 0.50);
    c = vec3<f32>(1.08, 0.80, 1.56);
    d = vec3<f32>(0.18, 0.52, 0.86);
  } else {
    // Royal Spectrum
    a = vec3<f32>(0.05, 0.03, 0.07);
    b = vec3<f32>(0.52, 0.50, 0.54);
    c = vec3<f32>(1.22, 0.88, 1.66);
    d = vec3<f32>(0.38, 0.06, 0.74);
  }
  let sat_boost = min(energy * 0.08, 0.16);
  b = b + vec3<f32>(sat_boost);
  d = d + vec3<f32>(hue * 0.55, hue * 0.32, -hue * 0.22);
  return a + b * cos(TAU * (c * t + d));
}

fn scene_row(s: i32) -> i32 {
  return ((s % 8) + 8) % 8;
}

fn scene_center(s: i32) -> vec2<f32> {
  var centers = array<vec2<f32>, 8>(
    vec2<f32>(-0.7436438870, 0.1318259042),
    vec2<f32>(-0.7269, 0.1889),
    vec2<f32>(-0.16, 1.0405),
    vec2<f32>(-0.77568377, 0.13646737),
    vec2<f32>(-1.25066, 0.02012),
    vec2<f32>(-0.749580, 0.054640),
    vec2<f32>(-1.7693831, 0.0042368),
    vec2<f32>(-0.0735, 0.6505));
  return centers[scene_row(s)];
}

fn scene_center_two(s: i32) -> vec2<f32> {
  var centers = array<vec2<f32>, 8>(
    vec2<f32>(-0.748780, 0.065053),  // seahorse spirals
    vec2<f32>(-0.745400, 0.113010),  // double spiral valley
    vec2<f32>(-0.735730, 0.188270),  // dense frond filaments
    vec2<f32>(-0.750010, 0.000010),  // real-axis mini-set
    vec2<f32>(-1.752880, 0.002850),  // tip of antenna
    vec2<f32>(0.300050, 0.000010),   // elephant valley
    vec2<f32>(-0.122800, 0.744900),  // period-3 bulb spirals
    vec2<f32>(-0.747010, 0.093200)); // seahorse crown detail
  return centers[scene_row(s)];
}

fn scene_center_three(s: i32) -> vec2<f32> {
  var centers = array<vec2<f32>, 8>(
    vec2<f32>(-0.7436438870, 0.1318259042), // seahorse crown
    vec2<f32>(-0.748780, 0.065053),         // seahorse spirals
    vec2<f32>(-0.7269, 0.1889),             // frond filaments
    vec2<f32>(-0.77568377, 0.13646737),     // satellite bulb
    vec2<f32>(-0.745400, 0.113010),         // double spiral
    vec2<f32>(-0.749580, 0.054640),         // spiral arms
    vec2<f32>(-0.735730, 0.188270),         // dense frond
    vec2<f32>(-0.0735, 0.6505));            // Misiurewicz point
  return centers[scene_row(s)];
}

// What an orbit gives after its last iteration: the smooth escape value and the traps when it
// escaped at iteration i (from 0), else -1, the interior swirl and the traps.
fn mandelbrot_result(z: vec2<f32>, i: i32, max_iter: i32, escaped: bool, traps: vec3<f32>) -> vec4<f32> {
  if (escaped) {
    let log_zn = log(max(z.x * z.x + z.y * z.y, 1.0001)) * 0.5;
    let nu = log(max(log_zn / LN2, 1.0001)) / LN2;
    return vec4<f32>((f32(i) + 1.0 - nu) / f32(max_iter), traps);
  }
  let mag = length(z);
  let ang = atan2(z.y, z.x) / TAU + 1.0;
  let swirl = fract(ang * 6.0 + log(mag + 1.0) * 5.0 + traps.z * 9.0);
  return vec4<f32>(-1.0, swirl, traps.y, traps.z);
}

// (escape, trap_ring, trap_axis, trap_spiral); escape is -1 and the second value the interior swirl
// for points that never escape.
fn mandelbrot(c: vec2<f32>, max_iter: i32) -> vec4<f32> {
  var z = vec2<f32>(0.0, 0.0);
  var trap_ring = 1e10;
  var trap_axis = 1e10;
  var trap_spiral = 1e10;
  var escaped = false;
  var i = 0;
  while (i < max_iter) {
    z = vec2<f32>(z.x * z.x - z.y * z.y + c.x, 2.0 * z.x * z.y + c.y);
    let r = length(z);
    trap_ring = min(trap_ring, abs(r - 0.50));
    trap_axis = min(trap_axis, min(abs(z.x), abs(z.y)));
    trap_spiral = min(trap_spiral, abs(sin(atan2(z.y, z.x) * 3.0 + r * 5.0)) / (1.0 + r));
    if (z.x * z.x + z.y * z.y > 256.0) {
      escaped = true;
      break;
    }
    i = i + 1;
  }
  return mandelbrot_result(z, i, max_iter, escaped, vec3<f32>(trap_ring, trap_axis, trap_spiral));
}

// The state of an orbit iterated as an offset from the reference orbit: the offset d from the
// reference point zref = Z(n), the orbit's point z = Z(n) + d, and its traps (ring, axis, spiral).
struct PerturbedOrbit {
  zref: vec2<f32>,
  d: vec2<f32>,
  z: vec2<f32>,
  n: u32,
  traps: vec3<f32>,
};

// One step of the orbit: d' = (2Z + d)d + dc, and z = Z(n+1) + d' is the orbit itself, so traps and
// escape read it exactly as in `mandelbrot`. When z comes closer to zero than d, or the reference
// orbit ends (its centre escaped), the orbit goes on from the reference's start with d = z
// (Z(0) = 0), so d never has to carry more than the pixel's own detail. Returns whether z escaped.
fn perturbed_step(o: ptr<function, PerturbedOrbit>, zref_next: vec2<f32>, dc: vec2<f32>, last: u32) -> bool {
  let d = (*o).d;
  let t = 2.0 * (*o).zref + d;
  let d_next = vec2<f32>(t.x * d.x - t.y * d.y, t.x * d.y + t.y * d.x) + dc;
  let z = zref_next + d_next;
  (*o).z = z;
  let r = length(z);
  let traps = (*o).traps;
  (*o).traps = vec3<f32>(min(traps.x, abs(r - 0.50)), min(traps.y, min(abs(z.x), abs(z.y))),
                         min(traps.z, abs(sin(atan2(z.y, z.x) * 3.0 + r * 5.0)) / (1.0 + r)));
  let norm2 = z.x * z.x + z.y * z.y;
  if (norm2 > 256.0) {
    return true;
  }
  let rebase = norm2 < d_next.x * d_next.x + d_next.y * d_next.y || (*o).n + 1u >= last;
  (*o).d = select(d_next, z, rebase);
  (*o).n = select((*o).n + 1u, 0u, rebase);
  (*o).zref = select(zref_next, vec2<f32>(0.0, 0.0), rebase);
  return false;
}

// `mandelbrot` for the point reference centre + dc. A software GPU reads an orbit point at a
// per-pixel index lane by lane, which costs more than the rest of a step, so only every other step
// reads Z(n+1); the step between takes Z(n)^2 + C in floats from the point just read. That point is
// the float nearest the double orbit, so the computed one is off by little more than the rounding
// of this one step, alike for every pixel, and errors cannot pile up: the next read starts afresh.
fn mandelbrot_perturbed(dc: vec2<f32>, max_iter: i32) -> vec4<f32> {
  let last = reference.length - 1u;
  let centre = reference.points[1].xy;
  var o = PerturbedOrbit(vec2<f32>(0.0), vec2<f32>(0.0), vec2<f32>(0.0), 0u, vec3<f32>(1e10));
  var escaped = false;
  var i = 0;
  while (i < max_iter) {
    if (perturbed_step(&o, reference.points[o.n + 1u].xy, dc, last)) {
      escaped = true;
      break;
    }
    i = i + 1;
    if (i >= max_iter) {
      break;
    }
    let zref = o.zref;
    let zref_next = vec2<f32>(zref.x * zref.x - zref.y * zref.y, 2.0 * zref.x * zref.y) + centre;
    if (perturbed_step(&o, zref_next, dc, last)) {
      escaped = true;
      break;
    }
    i = i + 1;
  }
  return mandelbrot_result(o.z, i, max_iter, escaped, o.traps);
}

// Whether this frame's pixels are spaced too finely for a float sample point and the reference
// orbit is the one of this visual and scene (the renderer derives both from the same uniforms;
// should they ever disagree, plain floats draw the frame).
fn use_reference(visual: u32, scene: u32, centre: vec2<f32>, pixel_spacing: f32) -> bool {
  let float_step = exp2(floor(log2(max(abs(centre.x), abs(centre.y)))) - FLOAT_FRACTION_BITS);
  return pixel_spacing < DIRECT_MIN_FLOAT_STEPS * float_step && reference.visual == visual &&
         reference.scene == scene && reference.length >= 2u;
}

// The logo's colour (rgb) and coverage (a) at a screen position.
fn logo_layer(uv: vec2<f32>) -> vec4<f32> {
  let uv_flipped = vec2<f32>(uv.x, 1.0 - uv.y);
  let logo_size = vec2<f32>(textureDimensions(logo_texture));
  let logo_aspect = logo_size.x / max(logo_size.y, 1.0);
  let screen_aspect = u.resolution.x / max(u.resolution.y, 1.0);
  let logo_h = 0.40;
  let logo_w = logo_h * logo_aspect / screen_aspect;
  let logo_uv = (uv_flipped - vec2<f32>(0.5, 0.5)) / vec2<f32>(logo_w, logo_h) + vec2<f32>(0.5, 0.5);
  let inside_x = step(0.0, logo_uv.x) * step(logo_uv.x, 1.0);
  let inside_y = step(0.0, logo_uv.y) * step(logo_uv.y, 1.0);
  let inside = inside_x * inside_y;
  let fade_in = smoothstep(0.05, 0.65, u.time);
  let fade_out = 1.0 - smoothstep(2.80, 3.90, u.time);
  let logo = textureSampleLevel(logo_texture, logo_sampler, clamp(logo_uv, vec2<f32>(0.0), vec2<f32>(1.0)), 0.0);
  let sweep = smoothstep(0.05, 0.95, (u.time - 0.4) / 2.6);
  let diag = (logo_uv.x + (1.0 - logo_uv.y)) * 0.5;
  let band = smoothstep_falling(0.08, 0.0, abs(diag - sweep));
  let colour = logo.rgb + vec3<f32>(0.55, 0.90, 1.0) * band * 0.75;
  return vec4<f32>(colour, logo.a * inside * fade_in * fade_out);
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let uv = in.uv;
  let aspect = u.resolution.x / max(u.resolution.y, 1.0);
  let p = (uv * 2.0 - vec2<f32>(1.0, 1.0)) * vec2<f32>(aspect, 1.0);

  let energy = max(u.pulse, 0.0);
  let beat = clamp(u.beat, 0.0, 1.0);
  let audio = clamp(u.audio_active, 0.0, 1.0);
  let energy_visual = min(energy, 1.0);

  let is_two = u.fractal_num >= 1.5;
  let is_three = u.fractal_num >= 2.5;

  let seed = vec3<f32>(hash11(u.trip_scene + 1.0), hash11(u.trip_scene + 7.0), hash11(u.trip_scene + 19.0));
  let three_cycle = u32(u.trip_time / 200.0);
  let three_scene = (i32(u.trip_scene) + i32(three_cycle)) % 8;
  let three_scene_f = f32(three_scene);
  let three_seed = vec3<f32>(hash11(three_scene_f + 1.0), hash11(three_scene_f + 7.0), hash11(three_scene_f + 19.0));
  var active_seed = seed;
  if (is_three) {
    active_seed = three_seed;
  }

  var centre = scene_center(i32(u.trip_scene));
  var visual = 1u;
  var scene = u32(scene_row(i32(u.trip_scene)));
  if (is_three) {
    centre = scene_center_three(three_scene);
    visual = 3u;
    scene = u32(scene_row(three_scene));
  } else if (is_two) {
    centre = scene_center_two(i32(u.trip_scene));
    visual = 2u;
  }

  let beat_wave = beat * beat;
  var base_flow_speed = 0.024;
  var trip_ripple = 0.0;
  if (is_three) {
    base_flow_speed = 0.042;
    trip_ripple = 0.28 * sin(u.trip_time * 0.14 + energy * 2.2);
  }
  let colour_flow = u.time * base_flow_speed + 0.34 * sin(u.trip_time * 0.060) + beat * 0.55 + trip_ripple;

  var zoom = 18.0 * exp(min(u.trip_time * 0.038, 8.5));
  if (is_three) {
    let phase = fract(u.trip_time / 150.0);
    var three_t = phase / 0.85;
    if (phase >= 0.85) {
      three_t = 1.0 - (phase - 0.85) / 0.15;
    }
    zoom = 80.0 * exp(3.22 * smoothstep(0.0, 1.0, three_t));
  } else if (is_two) {
    zoom = 90.0 * exp(min(u.trip_time * 0.032, 9.5));
  }

  var pan_fraction = 0.48;
  if (is_three) {
    pan_fraction = 0.14;
  }
  let pan_amp = pan_fraction / zoom;
  let pan = vec2<f32>(pan_amp * sin(u.trip_time * 0.060 + active_seed.y * TAU),
                      pan_amp * 0.72 * cos(u.trip_time * 0.045 + active_seed.z * TAU));
  let rot = 0.12 * sin(u.trip_time * 0.045 + active_seed.x * 5.0);

  var max_iter = 420;
  if (is_three) {
    max_iter = 950;
  } else if (is_two) {
    max_iter = 680;
  }
  let pixel_spacing = 2.0 / (max(u.resolution.y, 1.0) * zoom);
  var m: vec4<f32>;
  if (use_reference(visual, scene, centre, pixel_spacing)) {
    m = mandelbrot_perturbed(rotate(p, rot) / zoom + pan, max_iter);
  } else {
    let c = rotate(p, rot) / zoom + centre + pan;
    m = mandelbrot(c, max_iter);
  }
  let escape = m.x;
  let trap_ring = m.y;
  let trap_axis = m.z;
  let trap_spiral = m.w;

  var beat_hue_strength = 0.28;
  if (is_three) {
    beat_hue_strength = 0.55;
  }
  let hue_shift = 0.16 * sin(colour_flow) + 0.06 * energy_visual + beat_hue_strength * beat_wave;

  let escape_light = smoothstep(0.0, 1.0, escape);
  let ring_light = exp(-16.0 * trap_ring) * (0.72 + 0.16 * energy_visual);
  let axis_light = exp(-20.0 * trap_axis) * (0.52 + 0.12 * energy_visual);
  let spiral_light = exp(-10.0 * trap_spiral) * (0.48 + 0.16 * energy_visual);

  let tone_a = palette(escape * 5.0 + colour_flow, energy, hue_shift, u.style);
  let tone_b = palette(trap_ring * 3.5 + colour_flow * 1.4 + 0.33, energy, hue_shift + 0.33, u.style);
  let tone_c = palette(trap_spiral * 4.0 + colour_flow * 0.9 + 0.67, energy, hue_shift + 0.67, u.style);
  let tone_d = palette(trap_axis * 2.8 + colour_flow * 1.1 + 0.17, energy, hue_shift - 0.17, u.style);
  var colour = tone_a * (0.50 + 0.60 * escape_light + 0.10 * energy_visual) + tone_b * ring_light +
               tone_c * spiral_light + tone_d * axis_light;

  if (escape < 0.0) {
    let swirl = trap_ring;
    let int_a = palette(swirl * 3.0 + colour_flow + 0.10, energy, hue_shift + 0.35, u.style);
    let int_b = palette(swirl * 7.0 + colour_flow * 1.5 + 0.55, energy, hue_shift - 0.20, u.style);
    let int_c = palette(trap_spiral * 5.0 + colour_flow * 0.7 + 0.80, energy, hue_shift + 0.65, u.style);
    let int_axis_fade = 1.0 - exp(-12.0 * trap_axis);
    colour += int_a * (0.85 + 0.15 * energy_visual) + int_b * (0.65 + 0.15 * energy_visual) * int_axis_fade +
              int_c * exp(-6.0 * trap_spiral) * 0.55;
  }

  let field = 0.5 + 0.5 * sin((p.x * 5.0 + p.y * 3.0) + colour_flow * 4.0 + sin(length(p) * 8.0 - colour_flow * 3.0));
  let nebula = palette(length(p) * 0.32 + field * 0.28 + colour_flow * 0.55, energy, hue_shift + 0.06, u.style);
  var nebula_str = 0.06;
  if (is_three) {
    nebula_str = 0.18;
  }
  colour += nebula * (nebula_str + 0.06 * energy_visual) * smoothstep(0.0, 1.0, field);

  let v = smoothstep_falling(1.85, 0.30, length(p / vec2<f32>(aspect, 1.0)));
  colour *= 0.78 + 0.34 * v;

  let intro = smoothstep(3.25, 4.55, u.time);
  let activity = 0.82 + 0.18 * smoothstep(0.02, 0.18, audio);
  colour *= intro * activity;

  colour = colour / (vec3<f32>(0.86) + colour);
  colour = pow(max(colour, vec3<f32>(0.0)), vec3<f32>(0.78));

  let logo = logo_layer(uv);
  return vec4<f32>(mix(colour, logo.rgb, logo.a), 1.0);
}
