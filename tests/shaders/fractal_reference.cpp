/*
 * A CPU model of the fractal shader's formulas that the tests compare GPU output against, in two
 * flavours: `fractal_fragment` runs the geometry and orbit in floats the way the shader does,
 * while `fractal_fragment_double` builds the sample point and iterates the orbit in double
 * precision. Both call `frame_terms` for the per-frame values (recomputed on every call), pass the
 * orbit's `MandelbrotResult` to `shade`, and so share one float colouring path. `shade` finishes
 * by blending `logo_layer` over the toned colour. `LogoTexels` converts the logo's sRGB bytes to
 * linear floats once and samples them bilinearly with clamped edges.
 */
#include "fractal_reference.hpp"

#include <cmath>

namespace morvelle::test::reference {

namespace {

// The double constants carry the same digits as the float ones, so the two paths differ in
// arithmetic precision rather than in constant values.
constexpr float kTwoPi = 6.2831853f;
constexpr float kLn2 = 0.6931472f;
constexpr double kTwoPiD = 6.2831853;
constexpr double kLn2D = 0.6931472;

// Rows of a cosine palette: each channel is a + b·cos(2π(c·t + d)).
struct PaletteRows {
  Rgb a, b, c, d;
};

// Aurora Marine, Solar Forge, Reef Garden, Royal Spectrum.
constexpr PaletteRows kStyles[4] = {
    {{0.05f, 0.03f, 0.10f}, {0.46f, 0.50f, 0.54f}, {0.88f, 1.30f, 1.72f}, {0.00f, 0.34f, 0.68f}},
    {{0.10f, 0.03f, 0.01f}, {0.54f, 0.46f, 0.36f}, {0.82f, 1.44f, 2.06f}, {0.04f, 0.26f, 0.62f}},
    {{0.03f, 0.07f, 0.05f}, {0.46f, 0.52f, 0.50f}, {1.08f, 0.80f, 1.56f}, {0.18f, 0.52f, 0.86f}},
    {{0.05f, 0.03f, 0.07f}, {0.52f, 0.50f, 0.54f}, {1.22f, 0.88f, 1.66f}, {0.38f, 0.06f, 0.74f}},
};

constexpr Vec2d kScenesOne[8] = {{-0.7436438870, 0.1318259042}, {-0.7269, 0.1889},   {-0.16, 1.0405},
                                 {-0.77568377, 0.13646737},     {-1.25066, 0.02012}, {-0.749580, 0.054640},
                                 {-1.7693831, 0.0042368},       {-0.0735, 0.6505}};
constexpr Vec2d kScenesTwo[8] = {{-0.748780, 0.065053}, {-0.745400, 0.113010}, {-0.735730, 0.188270},
                                 {-0.750010, 0.000010}, {-1.752880, 0.002850}, {0.300050, 0.000010},
                                 {-0.122800, 0.744900}, {-0.747010, 0.093200}};
constexpr Vec2d kScenesThree[8] = {{-0.7436438870, 0.1318259042}, {-0.748780, 0.065053}, {-0.7269, 0.1889},
                                   {-0.77568377, 0.13646737},     {-0.745400, 0.113010}, {-0.749580, 0.054640},
                                   {-0.735730, 0.188270},         {-0.0735, 0.6505}};

// Wraps any int, negatives included, into 0..7: for -1, -1 % 8 is -1 in C++, adding 8 gives 7, and
// % 8 keeps 7; 10 gives 2.
int table_row(int s) { return ((s % 8) + 8) % 8; }

// Rounds each coordinate to the nearest float, so the float path and the scene probes use the
// rounded centres.
Vec2 to_float(Vec2d v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }

Rgb mix(Rgb x, Rgb y, float k) {
  return {x.r * (1.0f - k) + y.r * k, x.g * (1.0f - k) + y.g * k, x.b * (1.0f - k) + y.b * k};
}

} // namespace

// The fractional part of a large multiple of a sine, giving a value in [0, 1) that jumps about as
// n changes.
float hash11(float n) { return fract(std::sin(n * 127.1f + 311.7f) * 43758.5453123f); }

// Style picks a row by thresholds at 0.5, 1.5 and 2.5, so style 1.0 uses kStyles[1] and anything
// from 2.5 up uses the last row. Energy widens the amplitude b, and hue moves the phase d
// differently per channel.
Rgb palette(float t, float energy, float hue, float style) {
  const PaletteRows& rows = style < 0.5f   ? kStyles[0]
                            : style < 1.5f ? kStyles[1]
                            : style < 2.5f ? kStyles[2]
                                           : kStyles[3];
  // Capped at energy 2, where 2 × 0.08 reaches 0.16; frame_terms already keeps energy at zero or
  // above.
  const float sat_boost = std::min(energy * 0.08f, 0.16f);
  const Rgb b{rows.b.r + sat_boost, rows.b.g + sat_boost, rows.b.b + sat_boost};
  const Rgb d{rows.d.r + hue * 0.55f, rows.d.g + hue * 0.32f, rows.d.b - hue * 0.22f};
  return {rows.a.r + b.r * std::cos(kTwoPi * (rows.c.r * t + d.r)),
          rows.a.g + b.g * std::cos(kTwoPi * (rows.c.g * t + d.g)),
          rows.a.b + b.b * std::cos(kTwoPi * (rows.c.b * t + d.b))};
}

Vec2 scene_center(int s) { return to_float(kScenesOne[table_row(s)]); }
Vec2 scene_center_two(int s) { return to_float(kScenesTwo[table_row(s)]); }
Vec2 scene_center_three(int s) { return to_float(kScenesThree[table_row(s)]); }

// Iterates z = z² + c while keeping the smallest distance of z to a ring of radius 0.5, to the
// axes, and to a spiral. Escape past |z|² = 256 gives a smooth count: escaping at i = 9 with |z|²
// = 300 gives log_zn ≈ 2.852, nu ≈ 2.041, and escape ≈ (10 − 2.041) / max_iter, about 0.019 for
// 420. An orbit that never escapes returns escape −1 and puts its swirl in the trap_ring slot.
MandelbrotResult mandelbrot(Vec2 c, int max_iter, OrbitRounding rounding) {
  Vec2 z{0.0f, 0.0f};
  float trap_ring = 1e10f;
  float trap_axis = 1e10f;
  float trap_spiral = 1e10f;
  for (int i = 0; i < max_iter; ++i) {
    // Fused mode adds c.x to z.x² in one rounding and then subtracts z.y² in another, which can
    // differ in the last bits from the plain expression.
    if (rounding == OrbitRounding::fused)
      z = Vec2{std::fma(-z.y, z.y, std::fma(z.x, z.x, c.x)), std::fma(2.0f * z.x, z.y, c.y)};
    else
      z = Vec2{z.x * z.x - z.y * z.y + c.x, 2.0f * z.x * z.y + c.y};
    const float r = length(z);
    trap_ring = std::min(trap_ring, std::fabs(r - 0.50f));
    trap_axis = std::min(trap_axis, std::min(std::fabs(z.x), std::fabs(z.y)));
    trap_spiral = std::min(trap_spiral, std::fabs(std::sin(std::atan2(z.y, z.x) * 3.0f + r * 5.0f)) / (1.0f + r));
    const float norm2 = z.x * z.x + z.y * z.y;
    if (norm2 > 256.0f) {
      // Since norm2 exceeds 256 on this path, log_zn / kLn2 exceeds 4 and nu exceeds 2.
      const float log_zn = std::log(std::max(norm2, 1.0001f)) * 0.5f;
      const float nu = std::log(std::max(log_zn / kLn2, 1.0001f)) / kLn2;
      return {(static_cast<float>(i) + 1.0f - nu) / static_cast<float>(max_iter), trap_ring, trap_axis, trap_spiral};
    }
  }
  const float mag = length(z);
  // atan2 / 2π lies in [−0.5, 0.5], so adding 1 keeps the angle in [0.5, 1.5].
  const float ang = std::atan2(z.y, z.x) / kTwoPi + 1.0f;
  const float swirl = fract(ang * 6.0f + std::log(mag + 1.0f) * 5.0f + trap_spiral * 9.0f);
  return {-1.0f, swirl, trap_axis, trap_spiral};
}

// The same loop in double, with no fused variant; results are narrowed to float only at return, so
// shade treats both paths' results alike.
MandelbrotResult mandelbrot_double(Vec2d c, int max_iter) {
  Vec2d z{0.0, 0.0};
  double trap_ring = 1e10;
  double trap_axis = 1e10;
  double trap_spiral = 1e10;
  for (int i = 0; i < max_iter; ++i) {
    z = Vec2d{z.x * z.x - z.y * z.y + c.x, 2.0 * z.x * z.y + c.y};
    const double r = std::sqrt(z.x * z.x + z.y * z.y);
    trap_ring = std::min(trap_ring, std::fabs(r - 0.50));
    trap_axis = std::min(trap_axis, std::min(std::fabs(z.x), std::fabs(z.y)));
    trap_spiral = std::min(trap_spiral, std::fabs(std::sin(std::atan2(z.y, z.x) * 3.0 + r * 5.0)) / (1.0 + r));
    const double norm2 = z.x * z.x + z.y * z.y;
    if (norm2 > 256.0) {
      const double log_zn = std::log(std::max(norm2, 1.0001)) * 0.5;
      const double nu = std::log(std::max(log_zn / kLn2D, 1.0001)) / kLn2D;
      return {static_cast<float>((i + 1.0 - nu) / max_iter), static_cast<float>(trap_ring),
              static_cast<float>(trap_axis), static_cast<float>(trap_spiral)};
    }
  }
  const double mag = std::sqrt(z.x * z.x + z.y * z.y);
  const double ang = std::atan2(z.y, z.x) / kTwoPiD + 1.0;
  const double swirl_turns = ang * 6.0 + std::log(mag + 1.0) * 5.0 + trap_spiral * 9.0;
  // Subtracting floor takes the fractional part in double before narrowing.
  return {-1.0f, static_cast<float>(swirl_turns - std::floor(swirl_turns)), static_cast<float>(trap_axis),
          static_cast<float>(trap_spiral)};
}

// Makes one texel per four bytes, and the i + 3 bound drops a trailing partial pixel; colour goes
// through srgb_to_linear while alpha is scaled linearly by 1/255.
LogoTexels::LogoTexels(const Rgba8Image& image)
    : width_(static_cast<int>(image.width)), height_(static_cast<int>(image.height)) {
  texels_.reserve(image.pixels.size() / 4);
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    texels_.push_back({srgb_to_linear(image.pixels[i]), srgb_to_linear(image.pixels[i + 1]),
                       srgb_to_linear(image.pixels[i + 2]), static_cast<float>(image.pixels[i + 3]) / 255.0f});
}

// Out-of-range coordinates repeat the nearest edge texel.
std::array<float, 4> LogoTexels::texel(int x, int y) const {
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  return texels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
}

// Texel centres sit at half-integers: with width 4 and uv.x 0.5, x is 1.5, x0 is 1 and fx is 0.5,
// so texels 1 and 2 are blended equally.
std::array<float, 4> LogoTexels::sample(Vec2 uv) const {
  const float x = uv.x * static_cast<float>(width_) - 0.5f;
  const float y = uv.y * static_cast<float>(height_) - 0.5f;
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  const float fx = x - std::floor(x);
  const float fy = y - std::floor(y);
  std::array<float, 4> out{};
  for (int k = 0; k < 4; ++k) {
    const float top = texel(x0, y0)[k] * (1.0f - fx) + texel(x0 + 1, y0)[k] * fx;
    const float bottom = texel(x0, y0 + 1)[k] * (1.0f - fx) + texel(x0 + 1, y0 + 1)[k] * fx;
    out[k] = top * (1.0f - fy) + bottom * fy;
  }
  return out;
}

// Centres the logo at 40% of screen height and derives its width from both aspect ratios so it
// keeps its proportions: a 2:1 logo on a 960×540 screen gets 0.4 × 2 / 1.778 ≈ 0.45 of the width.
// Because uv.y points up, flipping it makes texture row 0 the top.
LogoLayer logo_layer(Vec2 uv, const FrameUniforms& u, const LogoTexels& logo) {
  const Vec2 flipped{uv.x, 1.0f - uv.y};
  const float logo_aspect = logo.width() / std::max(logo.height(), 1.0f);
  const float screen_aspect = u.resolution_x / std::max(u.resolution_y, 1.0f);
  const float logo_h = 0.40f;
  const float logo_w = logo_h * logo_aspect / screen_aspect;
  const Vec2 logo_uv{(flipped.x - 0.5f) / logo_w + 0.5f, (flipped.y - 0.5f) / logo_h + 0.5f};
  const bool inside = logo_uv.x >= 0.0f && logo_uv.x <= 1.0f && logo_uv.y >= 0.0f && logo_uv.y <= 1.0f;
  // Coverage fades in over time 0.05–0.65 and out over 2.80–3.90.
  const float fade_in = smoothstep(0.05f, 0.65f, u.time);
  const float fade_out = 1.0f - smoothstep(2.80f, 3.90f, u.time);
  // Outside the logo the sample still runs at clamped coordinates, but its coverage is multiplied
  // by zero.
  const auto texel = logo.sample({clamp01(logo_uv.x), clamp01(logo_uv.y)});
  const float sweep = smoothstep(0.05f, 0.95f, (u.time - 0.4f) / 2.6f);
  const float diag = (logo_uv.x + (1.0f - logo_uv.y)) * 0.5f;
  // With the edges reversed, band is 1 where diag meets the sweep and falls to 0 at a distance of
  // 0.08.
  const float band = smoothstep(0.08f, 0.0f, std::fabs(diag - sweep));
  const float light = band * 0.75f;
  return {{texel[0] + 0.55f * light, texel[1] + 0.90f * light, texel[2] + 1.0f * light},
          texel[3] * (inside ? 1.0f : 0.0f) * fade_in * fade_out};
}

namespace {

// What every pixel of a frame shares: the uniform terms, and the geometry of the dive both as the
// shader computes it in floats and in double precision.
struct FrameTerms {
  float aspect = 1.0f;
  float energy = 0.0f;
  float audio = 0.0f;
  float energy_visual = 0.0f;
  bool two = false;
  bool three = false;
  float colour_flow = 0.0f;
  float hue_shift = 0.0f;
  int max_iter = 0;
  float zoom = 1.0f;
  Vec2 pan;
  float rot = 0.0f;
  Vec2 centre;
  // The double twins of zoom, pan, rotation and centre; only fractal_fragment_double reads them.
  double zoom_d = 1.0;
  Vec2d pan_d;
  double rot_d = 0.0;
  Vec2d centre_d;
};

FrameTerms frame_terms(const FrameUniforms& u, const SeedHash& hash) {
  FrameTerms t;
  t.aspect = u.resolution_x / std::max(u.resolution_y, 1.0f);
  t.energy = std::max(u.pulse, 0.0f);
  const float beat = clamp01(u.beat);
  t.audio = clamp01(u.audio_active);
  t.energy_visual = std::min(t.energy, 1.0f);

  // fractal_num from 2.5 up selects the third dive, [1.5, 2.5) the second, and anything lower the
  // first.
  t.three = u.fractal_num >= 2.5f;
  t.two = u.fractal_num >= 1.5f && !t.three;

  const int scene = static_cast<int>(u.trip_scene);
  // The third dive advances one scene every 200 time units: scene 7 at trip_time 250 is cycle 1,
  // so three_scene is (7 + 1) % 8 = 0, and it also seeds the hashes.
  const auto three_cycle = static_cast<std::uint32_t>(u.trip_time / 200.0f);
  const int three_scene = (scene + static_cast<int>(three_cycle)) % 8;
  const float seed_base = t.three ? static_cast<float>(three_scene) : u.trip_scene;
  const float seed_x = hash(seed_base, 1.0f);
  const float seed_y = hash(seed_base, 7.0f);
  const float seed_z = hash(seed_base, 19.0f);

  t.centre_d = t.three ? kScenesThree[table_row(three_scene)]
               : t.two ? kScenesTwo[table_row(scene)]
                       : kScenesOne[table_row(scene)];
  t.centre = to_float(t.centre_d);

  const float beat_wave = beat * beat;
  const float base_flow_speed = t.three ? 0.042f : 0.024f;
  const float trip_ripple = t.three ? 0.28f * std::sin(u.trip_time * 0.14f + t.energy * 2.2f) : 0.0f;
  t.colour_flow = u.time * base_flow_speed + 0.34f * std::sin(u.trip_time * 0.060f) + beat * 0.55f + trip_ripple;
  t.hue_shift = 0.16f * std::sin(t.colour_flow) + 0.06f * t.energy_visual + (t.three ? 0.55f : 0.28f) * beat_wave;

  const double trip_time = u.trip_time;
  // Over each 150-unit period, zoom goes in for the first 85% and back out in the last 15%,
  // ranging from 80 to about 80 · e^3.22 ≈ 2002. The double zoom reuses the float smoothstep, so
  // both paths follow one curve.
  if (t.three) {
    const float phase = fract(u.trip_time / 150.0f);
    const float three_t = phase < 0.85f ? phase / 0.85f : 1.0f - (phase - 0.85f) / 0.15f;
    t.zoom = 80.0f * std::exp(3.22f * smoothstep(0.0f, 1.0f, three_t));
    t.zoom_d = 80.0 * std::exp(3.22 * static_cast<double>(smoothstep(0.0f, 1.0f, three_t)));
  } else if (t.two) {
    // The exponent stops growing at 9.5, from trip_time ≈ 297; at 250 it is 8.0, giving 90 · e^8 ≈
    // 268,000. The first dive caps at 8.5, so at 300 it gives 18 · e^8.5 ≈ 88,500.
    t.zoom = 90.0f * std::exp(std::min(u.trip_time * 0.032f, 9.5f));
    t.zoom_d = 90.0 * std::exp(std::min(trip_time * 0.032, 9.5));
  } else {
    t.zoom = 18.0f * std::exp(std::min(u.trip_time * 0.038f, 8.5f));
    t.zoom_d = 18.0 * std::exp(std::min(trip_time * 0.038, 8.5));
  }

  const float pan_fraction = t.three ? 0.14f : 0.48f;
  // Dividing by zoom keeps the pan a fixed share of the screen at every depth.
  const float pan_amp = pan_fraction / t.zoom;
  t.pan = {pan_amp * std::sin(u.trip_time * 0.060f + seed_y * kTwoPi),
           pan_amp * 0.72f * std::cos(u.trip_time * 0.045f + seed_z * kTwoPi)};
  t.rot = 0.12f * std::sin(u.trip_time * 0.045f + seed_x * 5.0f);
  const double pan_amp_d = pan_fraction / t.zoom_d;
  t.pan_d = {pan_amp_d * std::sin(trip_time * 0.060 + seed_y * kTwoPiD),
             pan_amp_d * 0.72 * std::cos(trip_time * 0.045 + seed_z * kTwoPiD)};
  t.rot_d = 0.12 * std::sin(trip_time * 0.045 + seed_x * 5.0);

  t.max_iter = t.three ? 950 : t.two ? 680 : 420;
  return t;
}

// The colour of a pixel at `uv` (plane coordinates p) whose orbit gave `m`.
Rgb shade(Vec2 uv, Vec2 p, const FrameTerms& t, const MandelbrotResult& m, const FrameUniforms& u,
          const LogoTexels& logo) {
  const float energy = t.energy;
  const float energy_visual = t.energy_visual;
  const float colour_flow = t.colour_flow;
  const float hue_shift = t.hue_shift;

  // Each trap becomes light that decays exponentially with its minimum distance, so orbits passing
  // close to the ring, axes or spiral glow.
  const float escape_light = smoothstep(0.0f, 1.0f, m.escape);
  const float ring_light = std::exp(-16.0f * m.trap_ring) * (0.72f + 0.16f * energy_visual);
  const float axis_light = std::exp(-20.0f * m.trap_axis) * (0.52f + 0.12f * energy_visual);
  const float spiral_light = std::exp(-10.0f * m.trap_spiral) * (0.48f + 0.16f * energy_visual);

  const float style = u.style;
  const Rgb tone_a = palette(m.escape * 5.0f + colour_flow, energy, hue_shift, style);
  const Rgb tone_b = palette(m.trap_ring * 3.5f + colour_flow * 1.4f + 0.33f, energy, hue_shift + 0.33f, style);
  const Rgb tone_c = palette(m.trap_spiral * 4.0f + colour_flow * 0.9f + 0.67f, energy, hue_shift + 0.67f, style);
  const Rgb tone_d = palette(m.trap_axis * 2.8f + colour_flow * 1.1f + 0.17f, energy, hue_shift - 0.17f, style);
  Rgb colour = tone_a * (0.50f + 0.60f * escape_light + 0.10f * energy_visual) + tone_b * ring_light +
               tone_c * spiral_light + tone_d * axis_light;

  // Interior points carry their swirl in trap_ring.
  if (m.escape < 0.0f) {
    const float swirl = m.trap_ring;
    const Rgb int_a = palette(swirl * 3.0f + colour_flow + 0.10f, energy, hue_shift + 0.35f, style);
    const Rgb int_b = palette(swirl * 7.0f + colour_flow * 1.5f + 0.55f, energy, hue_shift - 0.20f, style);
    const Rgb int_c = palette(m.trap_spiral * 5.0f + colour_flow * 0.7f + 0.80f, energy, hue_shift + 0.65f, style);
    const float int_axis_fade = 1.0f - std::exp(-12.0f * m.trap_axis);
    colour = colour + int_a * (0.85f + 0.15f * energy_visual) +
             int_b * ((0.65f + 0.15f * energy_visual) * int_axis_fade) +
             int_c * (std::exp(-6.0f * m.trap_spiral) * 0.55f);
  }

  // The nebula field is laid over screen coordinates p rather than the fractal plane, so it looks
  // the same at every zoom.
  const float radius = length(p);
  const float field = 0.5f + 0.5f * std::sin((p.x * 5.0f + p.y * 3.0f) + colour_flow * 4.0f +
                                             std::sin(radius * 8.0f - colour_flow * 3.0f));
  const Rgb nebula = palette(radius * 0.32f + field * 0.28f + colour_flow * 0.55f, energy, hue_shift + 0.06f, style);
  const float nebula_str = t.three ? 0.18f : 0.06f;
  colour = colour + nebula * ((nebula_str + 0.06f * energy_visual) * smoothstep(0.0f, 1.0f, field));

  // Vignette: v is 1 near the centre and 0 past distance 1.85, scaling brightness between 0.78 and
  // 1.12.
  const float v = smoothstep(1.85f, 0.30f, length(Vec2{p.x / t.aspect, p.y}));
  colour = colour * (0.78f + 0.34f * v);

  // The picture is black before time 3.25 and at full brightness from 4.55 onward.
  const float intro = smoothstep(3.25f, 4.55f, u.time);
  const float activity = 0.82f + 0.18f * smoothstep(0.02f, 0.18f, t.audio);
  colour = colour * (intro * activity);

  // x / (0.86 + x) maps [0, ∞) into [0, 1), and negatives are clamped to 0 before the 0.78 power:
  // x = 0.86 gives 0.5 and then about 0.582.
  auto tone = [](float x) {
    const float mapped = x / (0.86f + x);
    return std::pow(std::max(mapped, 0.0f), 0.78f);
  };
  colour = {tone(colour.r), tone(colour.g), tone(colour.b)};

  // The logo is blended last, over the toned colour, using its coverage as the mix weight.
  const LogoLayer layer = logo_layer(uv, u, logo);
  return mix(colour, layer.colour, layer.coverage);
}

} // namespace

// Follows the shader in floats: p spans −1..1 vertically and aspect-scaled horizontally, then is
// rotated, divided by zoom, and shifted by centre and pan. The variant lets a test offset c or
// choose fused rounding.
Rgb fractal_fragment(Vec2 uv, const FrameUniforms& u, const LogoTexels& logo, const SeedHash& hash,
                     OrbitVariant variant) {
  const FrameTerms t = frame_terms(u, hash);
  const Vec2 p{(uv.x * 2.0f - 1.0f) * t.aspect, uv.y * 2.0f - 1.0f};
  const Vec2 rotated{std::cos(t.rot) * p.x - std::sin(t.rot) * p.y, std::sin(t.rot) * p.x + std::cos(t.rot) * p.y};
  const Vec2 c = rotated / t.zoom + t.centre + t.pan;
  const MandelbrotResult m = mandelbrot(c + variant.c_offset, t.max_iter, variant.rounding);
  return shade(uv, p, t, m, u, logo);
}

Rgb fractal_fragment_double(Vec2d uv, const FrameUniforms& u, const LogoTexels& logo, const SeedHash& hash,
                            Vec2d nudge) {
  const FrameTerms t = frame_terms(u, hash);
  const double aspect = static_cast<double>(u.resolution_x) / std::max(static_cast<double>(u.resolution_y), 1.0);
  // The nudge is in pixels, scaled by pixel_size and added to p before rotation, so it moves the
  // sample point within the picture.
  const Vec2d p{(uv.x * 2.0 - 1.0) * aspect + nudge.x * pixel_size(u), uv.y * 2.0 - 1.0 + nudge.y * pixel_size(u)};
  const Vec2d rotated{std::cos(t.rot_d) * p.x - std::sin(t.rot_d) * p.y,
                      std::sin(t.rot_d) * p.x + std::cos(t.rot_d) * p.y};
  const Vec2d c{rotated.x / t.zoom_d + t.centre_d.x + t.pan_d.x, rotated.y / t.zoom_d + t.centre_d.y + t.pan_d.y};
  const MandelbrotResult m = mandelbrot_double(c, t.max_iter);
  // Only the sample point and orbit were computed in double; the colouring runs on float uv and p.
  return shade(to_float(uv), to_float(p), t, m, u, logo);
}

} // namespace morvelle::test::reference
