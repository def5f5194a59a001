#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "frame_uniforms.hpp"
#include "gpu_harness.hpp"
#include "reference_math.hpp"

// An independent CPU port of the fractal visual's fragment stage.
namespace morvelle::test::reference {

float hash11(float n);
Rgb palette(float t, float energy, float hue, float style);
Vec2 scene_center(int s);
Vec2 scene_center_two(int s);
Vec2 scene_center_three(int s);

struct MandelbrotResult {
  float escape = 0.0f;
  float trap_ring = 0.0f; // the interior swirl for points that never escape
  float trap_axis = 0.0f;
  float trap_spiral = 0.0f;
};
// How the orbit's multiply-adds are rounded: separately, as written, or fused into FMAs as a GPU
// compiler may do. Orbits near the set's boundary are chaotic, so the two can end far apart.
enum class OrbitRounding { separate, fused };

MandelbrotResult mandelbrot(Vec2 c, int max_iter, OrbitRounding rounding = OrbitRounding::separate);
// The same formulas in double precision.
MandelbrotResult mandelbrot_double(Vec2d c, int max_iter);

// The logo as a sampler sees it: texels decoded from sRGB, bilinear, clamped to the edges.
class LogoTexels {
public:
  explicit LogoTexels(const Rgba8Image& image);
  std::array<float, 4> sample(Vec2 uv) const;
  float width() const { return static_cast<float>(width_); }
  float height() const { return static_cast<float>(height_); }

private:
  std::array<float, 4> texel(int x, int y) const;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::array<float, 4>> texels_;
};

struct LogoLayer {
  Rgb colour;
  float coverage = 0.0f;
};
LogoLayer logo_layer(Vec2 uv, const FrameUniforms& u, const LogoTexels& logo);

// The fragment colour (before the target's sRGB encoding) at `uv` (0,0 bottom-left).
// A variant of the orbit the GPU might equally have computed: other rounding, or a sample point a
// couple of float steps away (the GPU's own rotation and scaling round differently).
struct OrbitVariant {
  OrbitRounding rounding = OrbitRounding::separate;
  Vec2 c_offset{};
};

// hash11(base + offset) of the three seeds. A compiler may fold the offset into the hash's own
// constants, so on a GPU the value depends on base and offset and not only on their sum.
using SeedHash = Hash2;
inline float seed_hash11(float base, float offset) { return hash11(base + offset); }

Rgb fractal_fragment(Vec2 uv, const FrameUniforms& u, const LogoTexels& logo, const SeedHash& hash = seed_hash11,
                     OrbitVariant variant = {});

// Width of a pixel of the uniform block's resolution in the coordinates p (2 / height).
inline double pixel_size(const FrameUniforms& u) { return 2.0 / std::max(static_cast<double>(u.resolution_y), 1.0); }

// The same fragment with the sample point and its orbit in double precision, as the picture is
// meant to be at any zoom; the colouring after the orbit stays in floats. `nudge` moves the
// sample point by that many pixels of the resolution.
Rgb fractal_fragment_double(Vec2d uv, const FrameUniforms& u, const LogoTexels& logo,
                            const SeedHash& hash = seed_hash11, Vec2d nudge = {});

} // namespace morvelle::test::reference
