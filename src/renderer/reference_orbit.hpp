#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderer/fractal_scene.hpp"

namespace morvelle {

// The orbit Z(0) = 0, Z(n+1) = Z(n)^2 + C of a scene centre C, iterated in double precision and
// stored as floats: the fractal shader iterates each deep pixel as a small offset from it.
// Mirrors the shader's uniform block `ReferenceOrbit`: a 16-byte header, then the points, each in
// a 16-byte slot as uniform arrays require.
struct ReferenceOrbitHeader {
  std::uint32_t visual = 0; // 0: no orbit yet
  std::uint32_t scene = 0;
  std::uint32_t length = 0; // points stored
  std::uint32_t pad = 0;
};
static_assert(sizeof(ReferenceOrbitHeader) == 16);

struct OrbitPoint {
  float x = 0.0f;
  float y = 0.0f;
  float unused_z = 0.0f;
  float unused_w = 0.0f;
};
static_assert(sizeof(OrbitPoint) == 16);

// Three's 950 iterations plus the starting point.
inline constexpr std::size_t kMaxOrbitPoints = 951;
inline constexpr std::size_t kReferenceOrbitBytes = sizeof(ReferenceOrbitHeader) + kMaxOrbitPoints * sizeof(OrbitPoint);

struct ReferenceOrbit {
  ReferenceOrbitHeader header;
  std::vector<OrbitPoint> points;

  // The header and the points as the buffer holds them.
  std::vector<std::byte> bytes() const;
};

// The scene centre's orbit up to the visual's iteration cap, or up to and including the first
// point beyond the escape radius (|Z|^2 > 256), whichever comes first.
ReferenceOrbit compute_reference_orbit(FractalScene scene);

} // namespace morvelle
