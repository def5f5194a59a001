// Draws Morvelle's logo: a glowing Mandelbrot silhouette inside a ring on a deep blue field.
// Usage: morvelle-logo-generator OUT.png   (1536 x 1536, 8-bit RGB, no alpha)
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The square image's side in pixels, and the iterations after which a point counts as inside the
// set.
constexpr int kSize = 1536;
constexpr int kMaxIter = 200;

struct Rgb {
  float r, g, b;
};

// A smoothstep: 0 at or below a, 1 at or above b, and 0.5 halfway between.
float smooth01(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Smooth escape count of c, or -1 inside the set.
float escape(float cx, float cy) {
  float x = 0, y = 0;
  for (int i = 0; i < kMaxIter; ++i) {
    const float xx = x * x - y * y + cx;
    y = 2 * x * y + cy;
    x = xx;
    const float m = x * x + y * y;
    // Escape at |z| > 16; subtracting log2(log2|z|) smooths the count between whole iterations,
    // and dividing by kMaxIter scales it to about 0..1.
    if (m > 256.0f) return (i + 1 - std::log2(std::log2(m) * 0.5f)) / kMaxIter;
  }
  return -1.0f;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> pixels(static_cast<size_t>(kSize) * kSize * 3);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      // Centre-origin coordinates in -1..1, y up.
      const float u = (px + 0.5f) / kSize * 2.0f - 1.0f;
      const float v = 1.0f - (py + 0.5f) / kSize * 2.0f;
      const float r = std::sqrt(u * u + v * v);

      // A background brightest at the centre, fading to the base colour at r = 1.
      Rgb c{0.02f + 0.05f * (1.0f - r), 0.03f + 0.07f * (1.0f - r), 0.10f + 0.16f * (1.0f - r)};

      // Maps u from -1..1 to real parts -2.0..0.9 and v to -1.45..1.45, so the set sits centred.
      const float e = escape(u * 1.45f - 0.55f, v * 1.45f);
      if (e < 0.0f) {
        c = {0.01f, 0.02f, 0.05f};
      } else {
        // Glow saturates once e reaches 1/6, about 33 of 200 iterations; the power 1.6 dims the
        // faint outer bands.
        const float glow = std::pow(std::clamp(e * 6.0f, 0.0f, 1.0f), 1.6f);
        c.r += 0.30f * glow;
        c.g += 0.85f * glow;
        c.b += 1.00f * glow;
      }

      // A ring around the emblem, brighter at the top-right.
      const float ring = std::exp(-std::pow((r - 0.86f) / 0.018f, 2.0f));
      // Ranges from 0.1 to 1.0, peaking where the angle plus 0.8 is π/2, about 0.77 rad, toward
      // the top-right.
      const float sweep = 0.55f + 0.45f * std::sin(std::atan2(v, u) + 0.8f);
      c.r += ring * 0.35f * sweep;
      c.g += ring * 0.90f * sweep;
      c.b += ring * 1.00f * sweep;

      // Full brightness up to r = 0.92 and black from r = 1.30, so the corners, at r up to √2, go
      // dark.
      const float fade = 1.0f - smooth01(0.92f, 1.30f, r);
      const float channels[3] = {c.r * fade, c.g * fade, c.b * fade};
      unsigned char* out = &pixels[(static_cast<size_t>(py) * kSize + px) * 3];
      for (int k = 0; k < 3; ++k)
        out[k] = static_cast<unsigned char>(std::lround(std::clamp(channels[k], 0.0f, 1.0f) * 255.0f));
    }
  }
  // Maximum zlib compression: slower writing for a smaller file.
  stbi_write_png_compression_level = 9;
  if (stbi_write_png(argv[1], kSize, kSize, 3, pixels.data(), kSize * 3) == 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
