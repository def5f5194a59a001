/*
 * Recomputes on the CPU, pixel by pixel, the colour the matrix shader's fragment stage produces,
 * so tests can compare GPU output with it. matrix_fragment layers a background glow, falling glyph
 * trails per cell column, a folded fractal overlay, beat flashes, a vignette and an intro fade,
 * then tone-maps each channel. The hashes it and glyph use come from the MatrixHashes passed in,
 * so a test can substitute values read back from the GPU. Nothing is shared between calls.
 */
#include "matrix_reference.hpp"

#include <cmath>

namespace morvelle::test::reference {

namespace {

constexpr Rgb kNeonGreen{57.0f / 255.0f, 1.0f, 20.0f / 255.0f};
constexpr Rgb kHeadTint{0.96f, 1.0f, 0.94f};

struct Stroke {
  Vec2 from, to;
  float width;
};

} // namespace

// The factor 43758.5453 magnifies the sine, so a few ulps of sine difference between CPU and GPU
// can move the hash noticeably.
float h1(float n) { return fract(std::sin(n * 127.1f + 311.7f) * 43758.5453f); }
float h2(float x, float y) { return fract(std::sin(x * 127.1f + y * 311.7f) * 43758.5453f); }

float line_segment(Vec2 p, Vec2 a, Vec2 b, float width) {
  const Vec2 pa = p - a;
  const Vec2 ba = b - a;
  // The 0.0001 floor stops a zero-length segment from dividing by zero; then h is 0 and the
  // distance is measured to a.
  const float h = clamp01(dot(pa, ba) / std::max(dot(ba, ba), 0.0001f));
  // Reversed edges give 1 on the segment, falling to 0 at distance width; for example, width 0.05
  // at distance 0.025 gives 0.5.
  return smoothstep(width, 0.0f, length(pa - ba * h));
}

float glyph(Vec2 cell_uv, float id, const MatrixHashes& hashes) {
  const float x = cell_uv.x;
  const float y = cell_uv.y;
  // Fades every stroke out within 0.075 of each cell edge, so neighbouring glyphs never touch.
  const float margin = smoothstep(0.0f, 0.075f, x) * smoothstep(1.0f, 0.925f, x) * smoothstep(0.0f, 0.075f, y) *
                       smoothstep(1.0f, 0.925f, y);
  const float r0 = hashes.h1(id + 1.0f);
  const float r1 = hashes.h1(id + 2.0f);
  const float r2 = hashes.h1(id + 3.0f);
  const float r3 = hashes.h1(id + 4.0f);
  const float w = 0.045f + 0.018f * r3;
  const Stroke strokes[4] = {
      {{0.28f, 0.16f}, {0.28f + 0.28f * r0, 0.84f}, w},
      {{0.70f, 0.18f}, {0.32f + 0.28f * r1, 0.78f}, w * 0.85f},
      {{0.18f, 0.30f + 0.26f * r2}, {0.82f, 0.28f + 0.28f * r2}, w * 0.75f},
      {{0.18f + 0.20f * r1, 0.78f}, {0.84f - 0.18f * r0, 0.78f - 0.24f * r2}, w * 0.65f},
  };
  float v = 0.0f;
  for (const Stroke& s : strokes)
    v += line_segment(cell_uv, s.from, s.to, s.width);
  // The terminal dot appears only when r1 reaches 0.48.
  if (r1 >= 0.48f) {
    const Vec2 dot_centre{0.25f + 0.55f * r2, 0.18f + 0.64f * r0};
    v += smoothstep(0.075f, 0.0f, length(cell_uv - dot_centre));
  }
  // Overlapping strokes can sum above 1, so v is clamped before the margin is applied.
  return clamp01(v) * margin;
}

float fractal_circuit(Vec2 p, float t, float energy) {
  Vec2 z = p;
  float acc = 0.0f;
  for (int i = 0; i < 5; ++i) {
    // Clamping keeps the divisor away from zero near the origin and bounds the shrink far away;
    // the next two lines mirror, shift and nearly rotate z.
    const float fold = std::clamp(dot(z, z), 0.24f, 2.2f);
    z = Vec2{std::fabs(z.x) / fold - 0.62f, std::fabs(z.y) / fold - 0.48f};
    z = Vec2{0.84f * z.x + 0.54f * z.y, -0.54f * z.x + 0.84f * z.y};
    const float grid =
        std::min(std::fabs(fract(z.x * 3.0f + t * 0.03f) - 0.5f), std::fabs(fract(z.y * 3.0f - t * 0.025f) - 0.5f));
    // Peaks where z lies on grid lines spaced 1/3 apart; later iterations weigh more, 0.18 rising
    // to 0.42, and energy scales every term.
    acc += std::exp(-44.0f * grid) * (0.18f + 0.06f * static_cast<float>(i)) * (0.55f + energy);
  }
  return clamp01(acc);
}

Rgb matrix_fragment(Vec2 in_uv, const FrameUniforms& u, const MatrixHashes& hashes) {
  // Flipped so uv.y, and with it the row index, grows from the top of the image.
  const Vec2 uv{in_uv.x, 1.0f - in_uv.y};
  const Vec2 px{uv.x * u.resolution_x, uv.y * u.resolution_y};
  const float aspect = u.resolution_x / std::max(u.resolution_y, 1.0f);
  const Vec2 centered{(uv.x * 2.0f - 1.0f) * aspect, uv.y * 2.0f - 1.0f};

  const float beat = clamp01(u.beat);
  const float pulse = clamp01(u.pulse);
  const float audio = clamp01(u.audio_active);
  const float speed_ctl = std::max(u.mx_speed, 0.1f);
  const float glow_ctl = std::max(u.mx_glow, 0.1f);
  const float int_ctl = std::max(u.mx_intensity, 0.1f);

  const float top_glow = std::exp(-length(Vec2{(uv.x - 0.5f) * 1.35f, (uv.y - 0.02f) * 2.4f}) * 3.0f);
  const float bottom_glow = std::exp(-std::fabs(uv.y - 0.98f) * 18.0f) * 0.12f;
  const float grid_x = std::exp(-42.0f * std::fabs(fract(px.x / 96.0f) - 0.5f));
  const float scan = 0.5f + 0.5f * std::sin(px.y * 0.78f + u.time * 4.0f);
  Rgb colour = kNeonGreen * (0.030f * top_glow + 0.018f * grid_x + bottom_glow + 0.010f * scan);

  // For example, 1920/78 is about 24.6, clamped to 24; 1080/78 gives 13.85-pixel cells.
  const float char_w = std::clamp(u.resolution_x / 78.0f, 11.0f, 24.0f);
  const float char_h = char_w * 1.38f;
  const float rows = u.resolution_y / char_h;
  const float col_f = px.x / char_w;
  const float row_f = px.y / char_h;
  const float col = std::floor(col_f);
  const float row = std::floor(row_f);
  const Vec2 cell_uv{fract(col_f), fract(row_f)};

  const float cid = col + 0.5f;
  const float col_active = step(0.08f, hashes.column(cid, 0.571f));
  const float col_opacity = 0.26f + 0.48f * hashes.column(cid, 0.773f);
  const float col_size_flutter = 0.80f + 0.36f * hashes.column(cid, 0.911f);
  const float fall = (0.11f + hashes.column(cid, 0.137f) * 0.36f) * speed_ctl * (1.0f + pulse * 1.15f + beat * 2.85f);
  const float phase = hashes.column(cid, 0.291f) * rows;

  // d counts rows behind the head, wrapped around the column; for example, with 32.6 rows, head
  // 3.2 and row 30, d is 5.8.
  const float head = fract((u.time * fall + phase) / rows) * rows;
  float d = head - row;
  if (d < 0.0f) d += rows;

  const float trail_len = (10.0f + hashes.column(cid, 0.411f) * 26.0f) * (0.85f + pulse * 0.55f);
  // The head cell is fully lit, and the trail decays to exp(-4.2), about 0.015, at trail_len, then
  // stops.
  float trail = d < 1.0f ? 1.0f : d < trail_len ? std::exp(-d * 4.2f / trail_len) : 0.0f;
  trail *= col_active * col_opacity;

  const float char_rate = 1.2f + hashes.column(cid, 0.713f) * 8.0f + pulse * 4.0f;
  // The row and cid offsets make neighbouring cells switch glyphs at different moments.
  const float slot = std::floor(u.time * char_rate + row * 0.17f + cid * 0.11f + beat * 2.0f);
  const float shape = glyph(cell_uv, hashes.h2(cid, slot), hashes);

  const float head_mask = smoothstep(1.18f, 0.0f, d);
  const float symbol_mask = trail * (0.22f + 0.78f * shape) * col_size_flutter;
  const Rgb head_col = kHeadTint * (symbol_mask * head_mask * (1.60f + beat * 2.05f));
  const Rgb trail_col = kNeonGreen * (symbol_mask * (1.0f - head_mask * 0.25f) * (1.24f + pulse * 0.72f));

  const float dist_c = length(cell_uv - Vec2{0.5f, 0.5f});
  const float glow = trail * smoothstep(0.58f, 0.0f, dist_c) * glow_ctl * (0.48f + 1.36f * pulse + 1.34f * beat);
  const Rgb glow_col = kNeonGreen * (glow * 0.68f);

  colour = colour + (head_col + trail_col + glow_col) * int_ctl;

  const float circuit = fractal_circuit(centered * (1.20f + 0.20f * std::sin(u.trip_time * 0.08f)), u.time, pulse);
  colour = colour + kNeonGreen * (circuit * (0.12f + 0.26f * pulse + 0.16f * beat) * int_ctl);

  colour = colour + kNeonGreen * (std::max(std::sin(px.y * 0.82f + u.time * 7.0f), 0.0f) * beat * 0.045f);

  // Only a seed of at least 0.968 with a nonzero beat lights a glitch band.
  const float glitch_seed = hashes.h1(std::floor(uv.y * rows * 0.65f) + std::floor(u.time * (3.0f + beat * 8.0f)));
  colour = colour + kNeonGreen * (step(0.968f, glitch_seed) * beat * (0.12f + 0.18f * pulse));

  const float vignette = clamp01(1.0f - dot(centered, centered) * 0.62f);
  colour = colour * (0.42f + 0.58f * vignette);

  // intro is 0 until 0.35 s, so the whole frame stays black before then.
  const float intro = smoothstep(0.35f, 2.2f, u.time);
  const float activity = 0.72f + 0.28f * audio;
  colour = colour * (intro * activity);

  auto tone = [](float x) {
    // x/(0.82+x) compresses highlights toward 1; max keeps pow's argument non-negative.
    const float mapped = x / (0.82f + x);
    return std::pow(std::max(mapped, 0.0f), 0.72f);
  };
  return {tone(colour.r), tone(colour.g), tone(colour.b)};
}

} // namespace morvelle::test::reference
