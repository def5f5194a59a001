#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "fractal_probes.hpp"
#include "fractal_reference.hpp"
#include "renderer/reference_orbit.hpp"
#include "shader_fixture.hpp"

// The dives at their deepest, where neighbouring pixels' sample points are closer together than
// float steps: the GPU image against the same formulas evaluated in double precision.
namespace morvelle::test {
namespace {

using reference::Vec2d;

constexpr std::uint32_t kWidth = 960;
constexpr std::uint32_t kHeight = 540;
// A band across the whole width through the middle of the picture: from the scene centre out to
// the sides, where the pixels are furthest from the reference orbit.
constexpr GpuHarness::Region kBand{0, 240, kWidth, 60};

// The share of horizontally neighbouring pixels with exactly the same colour: high where the
// sample points collapse onto float steps (blocks and streaks), low where every pixel shows its
// own detail.
constexpr double kEqualShareTolerance = 0.05;
// Pixels whose colour changes when the sample point moves by this share of a pixel are chaotic
// boundary detail; the others must match.
constexpr double kChaosNudge = 0.125;
constexpr double kMatchingShare = 0.995;
constexpr double kMinimumComparedShare = 0.3;

struct DeepCase {
  const char* name;
  float fractal_num, trip_scene, trip_time;
  // Points of the reference orbit to keep; 0 keeps the program's whole orbit.
  std::size_t orbit_points = 0;
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class DeepZoom : public ::testing::TestWithParam<DeepCase> {
protected:
  GpuHarness& gpu = shared_gpu();
  const std::string text = with_probes(embedded::k_fractal_wgsl, kFractalProbes);
};

std::array<std::uint8_t, 3> srgb_bytes(const reference::Rgb& colour) {
  return {reference::srgb8(colour.r), reference::srgb8(colour.g), reference::srgb8(colour.b)};
}

TEST_P(DeepZoom, MatchesDoublePrecision) {
  const DeepCase& c = GetParam();
  FrameUniforms u;
  u.resolution_x = static_cast<float>(kWidth);
  u.resolution_y = static_cast<float>(kHeight);
  u.time = 30.0f;
  u.pulse = 0.3f;
  u.audio_active = 1.0f;
  u.trip_time = c.trip_time;
  u.trip_scene = c.trip_scene;
  u.fractal_num = c.fractal_num;

  ReferenceOrbit orbit = compute_reference_orbit(fractal_scene(u.fractal_num, u.trip_scene, u.trip_time));
  if (c.orbit_points != 0) {
    ASSERT_LT(c.orbit_points, orbit.points.size());
    orbit.points.resize(c.orbit_points);
    orbit.header.length = static_cast<std::uint32_t>(c.orbit_points);
  }
  gpu.set_logo(program_logo());
  gpu.set_reference_orbit(orbit.bytes());
  const auto frame = gpu.render_srgb8(text, "fs_main", u, kWidth, kHeight, kBand);
  ASSERT_EQ(frame.size(), std::size_t{kWidth} * kHeight * 4) << gpu.first_error();

  const reference::LogoTexels logo(program_logo());
  const auto seeds = gpu_seed_hashes(gpu, text, {c.trip_scene});
  auto reference_at = [&](std::uint32_t x, std::uint32_t y, Vec2d nudge) {
    const Vec2d uv{(x + 0.5) / kWidth, 1.0 - (y + 0.5) / kHeight};
    return reference::fractal_fragment_double(uv, u, logo, seeds, nudge);
  };

  int pairs = 0, gpu_equal = 0, reference_equal = 0;
  int matching = 0, settled_mismatching = 0;
  std::string first_mismatches;
  for (std::uint32_t y = kBand.y; y < kBand.y + kBand.height; ++y) {
    std::array<std::uint8_t, 3> previous{};
    const std::uint8_t* previous_gpu = nullptr;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint8_t* gpu_pixel = &frame[(std::size_t{y} * kWidth + x) * 4];
      const auto colour = reference_at(x, y, {});
      const auto bytes = srgb_bytes(colour);
      if (previous_gpu != nullptr) {
        ++pairs;
        gpu_equal += std::equal(gpu_pixel, gpu_pixel + 3, previous_gpu);
        reference_equal += bytes == previous;
      }
      previous = bytes;
      previous_gpu = gpu_pixel;

      if (level_difference(gpu_pixel, colour) <= kLevelTolerance) {
        ++matching;
        continue;
      }
      bool settled = true;
      for (const Vec2d nudge :
           {Vec2d{kChaosNudge, 0.0}, Vec2d{-kChaosNudge, 0.0}, Vec2d{0.0, kChaosNudge}, Vec2d{0.0, -kChaosNudge}}) {
        const auto other = srgb_bytes(reference_at(x, y, nudge));
        settled = settled && level_difference(other.data(), colour) <= kLevelTolerance;
      }
      if (settled && ++settled_mismatching <= 5)
        first_mismatches += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  }
  const double gpu_share = static_cast<double>(gpu_equal) / pairs;
  const double reference_share = static_cast<double>(reference_equal) / pairs;
  const int compared = matching + settled_mismatching;
  std::printf("%s: equal neighbours %.3f on the GPU, %.3f in double precision; %d of %d pixels compared, %d differ\n",
              c.name, gpu_share, reference_share, compared, static_cast<int>(kWidth * kBand.height),
              settled_mismatching);
  EXPECT_NEAR(gpu_share, reference_share, kEqualShareTolerance);
  EXPECT_GE(compared, static_cast<int>(kMinimumComparedShare * kWidth * kBand.height));
  EXPECT_GE(matching, static_cast<int>(kMatchingShare * compared)) << "settled pixels that differ:" << first_mismatches;
}

std::string case_name(const ::testing::TestParamInfo<DeepCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Dives, DeepZoom,
                         ::testing::Values(DeepCase{"TwoAt250Scene0", 2.0f, 0.0f, 250.0f},
                                           DeepCase{"TwoAt250Scene7", 2.0f, 7.0f, 250.0f},
                                           DeepCase{"TwoAt400Scene2", 2.0f, 2.0f, 400.0f},
                                           DeepCase{"TwoAt400Scene1", 2.0f, 1.0f, 400.0f},
                                           DeepCase{"OneAt300Scene0", 1.0f, 0.0f, 300.0f},
                                           // Just past four float steps per pixel, where plain
                                           // floats give way to the reference orbit.
                                           DeepCase{"TwoWhereFloatsRunOut", 2.0f, 0.0f, 165.0f}),
                         case_name);

// Orbits that leave the reference: here the pixels go on where a cut-short reference orbit ends
// (a real one ends when the scene centre escapes), and orbits that come closer to zero than
// their offset from the reference, which lose their detail to the offset's rounding unless they
// restart from the reference's start.
INSTANTIATE_TEST_SUITE_P(Rebasing, DeepZoom,
                         ::testing::Values(DeepCase{"PixelsOutliveTheOrbit", 1.0f, 0.0f, 300.0f, 40},
                                           DeepCase{"OrbitsPassNearZero", 1.0f, 5.0f, 240.0f}),
                         case_name);

} // namespace
} // namespace morvelle::test
