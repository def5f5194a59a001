#pragma once

#include <complex>
#include <cstdint>

namespace morvelle {

// Which fractal visual (1 One, 2 Two, 3 Three) and which row of its scene table a frame shows,
// decided from the uniform values exactly as the fractal shader decides them.
struct FractalScene {
  std::uint32_t visual = 1;
  std::uint32_t row = 0;
  bool operator==(const FractalScene&) const = default;
};

// Three moves to the next scene every this many seconds of trip time.
inline constexpr float kThreeScenePeriod = 200.0f;
inline constexpr std::uint32_t kSceneRows = 8;

FractalScene fractal_scene(float fractal_num, float trip_scene, float trip_time);

// The scene's centre in the complex plane, to full double precision.
std::complex<double> scene_centre(FractalScene scene);

// Iterations per pixel of the visual: 420 One, 680 Two, 950 Three.
int max_iterations(std::uint32_t visual);

} // namespace morvelle
