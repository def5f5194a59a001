/*
 * Iterates a scene centre's orbit in double precision, stores each point as floats, and flattens
 * the header and points into the byte layout the shader's uniform block reads.
 */
#include "renderer/reference_orbit.hpp"

#include <complex>
#include <cstring>

namespace morvelle {

namespace {

// The shader's escape test, |z|^2 > 256.
constexpr double kEscapeNorm = 256.0;

} // namespace

std::vector<std::byte> ReferenceOrbit::bytes() const {
  std::vector<std::byte> out(sizeof(header) + points.size() * sizeof(OrbitPoint));
  std::memcpy(out.data(), &header, sizeof(header));
  // An empty orbit yields the 16-byte header alone.
  if (!points.empty()) std::memcpy(out.data() + sizeof(header), points.data(), points.size() * sizeof(OrbitPoint));
  return out;
}

ReferenceOrbit compute_reference_orbit(FractalScene scene) {
  const std::complex<double> c = scene_centre(scene);
  const int max_iter = max_iterations(scene.visual);
  ReferenceOrbit orbit;
  orbit.points.reserve(static_cast<std::size_t>(max_iter) + 1);
  std::complex<double> z{0.0, 0.0};
  // Z(0) = 0 is stored first and counted in the length, so an orbit with a cap of N that never
  // escapes holds N + 1 points.
  orbit.points.push_back(OrbitPoint{});
  for (int i = 0; i < max_iter; ++i) {
    // Written out: std::complex's multiplication takes a slow path for infinities.
    z = {z.real() * z.real() - z.imag() * z.imag() + c.real(), 2.0 * z.real() * z.imag() + c.imag()};
    orbit.points.push_back(OrbitPoint{static_cast<float>(z.real()), static_cast<float>(z.imag()), 0.0f, 0.0f});
    // The escaping point is pushed before this test, so it stays as the orbit's last point.
    if (std::norm(z) > kEscapeNorm) break;
  }
  orbit.header = ReferenceOrbitHeader{scene.visual, scene.row, static_cast<std::uint32_t>(orbit.points.size()), 0};
  return orbit;
}

} // namespace morvelle
