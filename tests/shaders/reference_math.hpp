#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

// Single-precision helpers for the CPU ports of the visual shaders, written after the shaders'
// notation: smoothstep works in both directions, fract(x) = x - floor(x).
namespace morvelle::test::reference {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, Vec2 b) { return {a.x * b.x, a.y * b.y}; }
inline Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }
inline Vec2 operator/(Vec2 a, float k) { return {a.x / k, a.y / k}; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline float length(Vec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }

struct Vec2d {
  double x = 0.0;
  double y = 0.0;
};

struct Rgb {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator*(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }

inline float fract(float x) { return x - std::floor(x); }
inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
inline float smoothstep(float a, float b, float x) {
  const float t = clamp01((x - a) / (b - a));
  return t * t * (3.0f - 2.0f * t);
}
inline float step(float edge, float x) { return x >= edge ? 1.0f : 0.0f; }

// The hashes feed sin() of large arguments through a factor of about 43758, so their values
// depend on the last bits of the GPU's sin; a port can take them from the GPU through these.
using Hash1 = std::function<float(float)>;
using Hash2 = std::function<float(float, float)>;

// 8-bit sRGB encoding of a linear value in 0..1, rounded to nearest.
inline std::uint8_t srgb8(float linear) {
  const float c = clamp01(linear);
  const float encoded = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(encoded * 255.0f));
}

inline float srgb_to_linear(std::uint8_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

} // namespace morvelle::test::reference
