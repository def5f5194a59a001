#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "fractal_probes.hpp"
#include "fractal_reference.hpp"
#include "renderer/fractal_scene.hpp"
#include "shader_fixture.hpp"

namespace morvelle::test {
namespace {

using reference::OrbitRounding;
using reference::Vec2;

class FractalShader : public ::testing::Test {
protected:
  GpuHarness& gpu = shared_gpu();
  const std::string text = with_probes(embedded::k_fractal_wgsl, kFractalProbes);

  std::vector<std::array<float, 4>> probe(const std::string& entry, const std::vector<std::array<float, 4>>& inputs,
                                          const FrameUniforms& u = {}) {
    auto out = gpu.probe(text, entry, u, inputs);
    EXPECT_EQ(out.size(), inputs.size()) << gpu.first_error();
    return out;
  }
};

float circular_distance(float a, float b) {
  const float d = std::fabs(a - b);
  return std::min(d, 1.0f - d);
}

// Arguments of the sine within a few radians of zero, where both sines agree to a few ulps; see
// the matrix hashes.
TEST_F(FractalShader, Hash11MatchesWhereTheSineIsWellConditioned) {
  std::vector<std::array<float, 4>> inputs;
  for (int i = -20; i <= 20; ++i)
    inputs.push_back({-311.7f / 127.1f - 1.0f + static_cast<float>(i) * 0.0013f, 0.0f, 0.0f, 0.0f});
  const auto out = probe("probe_seeds", inputs);
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_LT(circular_distance(out[i][0], reference::hash11(inputs[i][0] + 1.0f)), 0.03f) << inputs[i][0];
}

// The four styles' rows, the style thresholds (0.5, 1.5, 2.5 and beyond), the capped saturation
// boost and the hue offsets; the palette is not clamped, so negative values come through too.
TEST_F(FractalShader, PaletteMatchesEveryStyle) {
  std::vector<std::array<float, 4>> inputs;
  for (float style : {0.0f, 0.49f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 7.0f})
    for (float energy : {0.0f, 0.9f, 2.0f, 5.0f})
      for (float hue : {-0.4f, 0.0f, 0.33f, 1.1f})
        for (int i = 0; i < 8; ++i)
          inputs.push_back({-1.3f + 0.61f * static_cast<float>(i), energy, hue, style});
  const auto out = probe("probe_palette", inputs);
  bool negative_seen = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto expected = reference::palette(inputs[i][0], inputs[i][1], inputs[i][2], inputs[i][3]);
    const float channels[3] = {expected.r, expected.g, expected.b};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(out[i][k], channels[k], 2e-5f) << "t " << inputs[i][0] << " energy " << inputs[i][1] << " hue "
                                                 << inputs[i][2] << " style " << inputs[i][3] << " channel " << k;
      negative_seen = negative_seen || channels[k] < 0.0f;
    }
  }
  EXPECT_TRUE(negative_seen);
}

TEST_F(FractalShader, SceneTablesWrapAnyIndex) {
  std::vector<std::array<float, 4>> inputs;
  for (int s = -17; s <= 17; ++s)
    inputs.push_back({static_cast<float>(s), 0.0f, 0.0f, 0.0f});
  const auto one_two = probe("probe_scenes", inputs);
  const auto three = probe("probe_scene_three", inputs);
  for (std::size_t i = 0; i < inputs.size() && i < three.size(); ++i) {
    const int s = static_cast<int>(inputs[i][0]);
    EXPECT_EQ(one_two[i][0], reference::scene_center(s).x) << s;
    EXPECT_EQ(one_two[i][1], reference::scene_center(s).y) << s;
    EXPECT_EQ(one_two[i][2], reference::scene_center_two(s).x) << s;
    EXPECT_EQ(one_two[i][3], reference::scene_center_two(s).y) << s;
    EXPECT_EQ(three[i][0], reference::scene_center_three(s).x) << s;
    EXPECT_EQ(three[i][1], reference::scene_center_three(s).y) << s;
  }
  // The program's double-precision centres, the reference orbits' starting points, are the same
  // points: deep pixels are placed around those, shallow ones around the shader's.
  ASSERT_EQ(one_two.size(), inputs.size());
  ASSERT_EQ(three.size(), inputs.size());
  for (std::uint32_t visual = 1; visual <= 3; ++visual)
    for (std::uint32_t row = 0; row < kSceneRows; ++row) {
      const std::complex<double> centre = scene_centre({visual, row});
      const std::size_t i = row + 17; // the input for scene index `row`
      const float x = visual == 3 ? three[i][0] : visual == 2 ? one_two[i][2] : one_two[i][0];
      const float y = visual == 3 ? three[i][1] : visual == 2 ? one_two[i][3] : one_two[i][1];
      EXPECT_EQ(static_cast<float>(centre.real()), x) << "visual " << visual << " row " << row;
      EXPECT_EQ(static_cast<float>(centre.imag()), y) << "visual " << visual << " row " << row;
    }
}

TEST_F(FractalShader, RotateTurnsCounterClockwise) {
  const std::vector<std::array<float, 4>> inputs = {
      {1.0f, 0.0f, 0.5f, 0.0f}, {0.3f, -0.7f, -0.12f, 0.0f}, {-1.7f, 0.4f, 3.0f, 0.0f}};
  const auto out = probe("probe_rotate", inputs);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float a = inputs[i][2];
    EXPECT_NEAR(out[i][0], std::cos(a) * inputs[i][0] - std::sin(a) * inputs[i][1], 1e-6f);
    EXPECT_NEAR(out[i][1], std::sin(a) * inputs[i][0] + std::cos(a) * inputs[i][1], 1e-6f);
  }
}

// Orbits whose outcome does not hang on the last bit: points that escape within a few dozen
// iterations, points deep inside the main cardioid and the period-2 bulb, and points outside the
// set cut short by a small iteration cap (the interior path with its swirl).
TEST_F(FractalShader, MandelbrotMatchesForSettledOrbits) {
  std::vector<std::array<float, 4>> inputs;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      const Vec2 c{-2.4f + 3.3f * static_cast<float>(x) / 31.0f, -1.4f + 2.8f * static_cast<float>(y) / 23.0f};
      const auto escape = reference::mandelbrot(c, 420).escape;
      if (escape >= 0.0f && escape * 420.0f < 15.0f) inputs.push_back({c.x, c.y, 420.0f, 0.0f});
    }
  for (int i = 0; i < 24; ++i) {
    const float angle = 0.2618f * static_cast<float>(i);
    inputs.push_back({-0.05f + 0.1f * std::cos(angle), 0.1f * std::sin(angle), 950.0f, 0.0f});
    inputs.push_back({-1.0f + 0.05f * std::cos(angle), 0.05f * std::sin(angle), 680.0f, 0.0f});
    inputs.push_back({0.3f + 0.02f * static_cast<float>(i), 0.5f, 3.0f, 0.0f});
  }
  const auto out = probe("probe_mandelbrot", inputs);
  int interior = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Vec2 c{inputs[i][0], inputs[i][1]};
    const auto m = reference::mandelbrot(c, static_cast<int>(inputs[i][2]));
    const std::string where = std::to_string(c.x) + ", " + std::to_string(c.y) + " cap " + std::to_string(inputs[i][2]);
    EXPECT_NEAR(out[i][0], m.escape, 1e-5f) << where;
    if (m.escape < 0.0f) {
      ++interior;
      EXPECT_LT(circular_distance(out[i][1], m.trap_ring), 2e-3f) << where; // the swirl wraps at 1
    } else {
      EXPECT_NEAR(out[i][1], m.trap_ring, 1e-5f) << where;
    }
    EXPECT_NEAR(out[i][2], m.trap_axis, 5e-5f) << where;
    EXPECT_NEAR(out[i][3], m.trap_spiral, 5e-4f) << where;
  }
  EXPECT_GT(interior, 50);
  EXPECT_GT(out.size() - static_cast<std::size_t>(interior), 200u);
}

// A small logo, wider than tall, with partly transparent texels, over the logo's time line, on a
// landscape and a portrait target: fade in, light sweep, fade out, aspect and coverage.
TEST_F(FractalShader, LogoLayerFollowsItsTimeLine) {
  Rgba8Image logo{6, 4, {}};
  for (std::uint32_t y = 0; y < logo.height; ++y)
    for (std::uint32_t x = 0; x < logo.width; ++x)
      logo.pixels.insert(logo.pixels.end(),
                         {static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(60 * y),
                          static_cast<std::uint8_t>(200 - 20 * x), static_cast<std::uint8_t>(x == 0 ? 128 : 255)});
  gpu.set_logo(logo);
  const reference::LogoTexels texels(logo);
  std::vector<std::array<float, 4>> inputs;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      inputs.push_back({(static_cast<float>(x) + 0.5f) / 32.0f, (static_cast<float>(y) + 0.5f) / 24.0f, 0.0f, 0.0f});
  for (float height : {1080.0f, 1920.0f})
    for (float time : {0.02f, 0.3f, 1.5f, 3.0f, 3.5f, 5.0f}) {
      FrameUniforms u;
      u.resolution_x = height == 1080.0f ? 1920.0f : 1080.0f;
      u.resolution_y = height;
      u.time = time;
      const auto out = probe("probe_logo_layer", inputs, u);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const auto expected = reference::logo_layer({inputs[i][0], inputs[i][1]}, u, texels);
        const std::string where = "uv " + std::to_string(inputs[i][0]) + ", " + std::to_string(inputs[i][1]) +
                                  " time " + std::to_string(time) + " height " + std::to_string(height);
        // Filtering weights of the sampler carry 8 bits on lavapipe.
        EXPECT_NEAR(out[i][0], expected.colour.r, 4e-3f) << where;
        EXPECT_NEAR(out[i][1], expected.colour.g, 4e-3f) << where;
        EXPECT_NEAR(out[i][2], expected.colour.b, 4e-3f) << where;
        EXPECT_NEAR(out[i][3], expected.coverage, 4e-3f) << where;
      }
    }
  gpu.set_logo(program_logo());
}

struct FractalCase {
  const char* name;
  float fractal_num, style, trip_scene, trip_time, time;
  float pulse = 0.0f, beat = 0.0f, audio_active = 0.0f;
  float width = 1920.0f, height = 1080.0f;
};

constexpr std::uint32_t kFrameWidth = 96;
constexpr std::uint32_t kFrameHeight = 54;
// Half a float step of the sample point in the plane, the GPU's rotation and scaling round differently.
constexpr float kPointNudge = 6e-8f;

// Orbits near the boundary of the set are chaotic: one ulp anywhere in 400 to 950 iterations
// changes the escape count and the traps, so such a pixel's colour is not a property of the
// shader but of the rounding. A pixel counts as settled when the CPU port gives the same colour
// (within kLevelTolerance) with fused multiply-adds in the orbit and with the sample point nudged
// by a float step in each direction; settled pixels are compared one by one, the others as a
// whole (their mean colour).
constexpr double kSettledMatchingShare = 0.98;
constexpr double kMinimumSettledShare = 0.15;
constexpr double kUnsettledMeanTolerance = 6.0; // levels, per channel

void PrintTo(const FractalCase& c, std::ostream* os) { *os << c.name; }

class FractalFrames : public FractalShader, public ::testing::WithParamInterface<FractalCase> {
protected:
  void expect_frame_matches_cpu_port(const std::string& shader);
};

TEST_P(FractalFrames, MatchTheCpuPort) { expect_frame_matches_cpu_port(text); }

void FractalFrames::expect_frame_matches_cpu_port(const std::string& shader) {
  const FractalCase& c = GetParam();
  FrameUniforms u;
  u.resolution_x = c.width;
  u.resolution_y = c.height;
  u.time = c.time;
  u.pulse = c.pulse;
  u.beat = c.beat;
  u.audio_active = c.audio_active;
  u.trip_time = c.trip_time;
  u.trip_scene = c.trip_scene;
  u.style = c.style;
  u.fractal_num = c.fractal_num;
  gpu.set_logo(program_logo());
  use_program_orbit(gpu, u);
  const auto frame = gpu.render_srgb8(shader, "fs_main", u, kFrameWidth, kFrameHeight);
  ASSERT_EQ(frame.size(), std::size_t{kFrameWidth} * kFrameHeight * 4) << gpu.first_error();

  const reference::LogoTexels logo(program_logo());
  const int three_scene = (static_cast<int>(c.trip_scene) + static_cast<int>(c.trip_time / 200.0f)) % 8;
  const auto seeds = gpu_seed_hashes(gpu, text, {c.trip_scene, static_cast<float>(three_scene)});
  const reference::OrbitVariant variants[] = {{OrbitRounding::fused, {}},
                                              {OrbitRounding::separate, {kPointNudge, 0.0f}},
                                              {OrbitRounding::separate, {-kPointNudge, 0.0f}},
                                              {OrbitRounding::separate, {0.0f, kPointNudge}},
                                              {OrbitRounding::separate, {0.0f, -kPointNudge}}};
  int settled = 0;
  int settled_matching = 0;
  double unsettled_sum[3] = {};
  int unsettled = 0;
  for (std::uint32_t y = 0; y < kFrameHeight; ++y)
    for (std::uint32_t x = 0; x < kFrameWidth; ++x) {
      const Vec2 uv{(static_cast<float>(x) + 0.5f) / kFrameWidth, 1.0f - (static_cast<float>(y) + 0.5f) / kFrameHeight};
      const std::uint8_t* gpu_pixel = &frame[(std::size_t{y} * kFrameWidth + x) * 4];
      EXPECT_EQ(gpu_pixel[3], 255);
      const auto cpu = reference::fractal_fragment(uv, u, logo, seeds);
      bool stable = true;
      for (const auto& variant : variants) {
        const auto other = reference::fractal_fragment(uv, u, logo, seeds, variant);
        const std::uint8_t other_bytes[3] = {reference::srgb8(other.r), reference::srgb8(other.g),
                                             reference::srgb8(other.b)};
        stable = stable && level_difference(other_bytes, cpu) <= kLevelTolerance;
        if (!stable) break;
      }
      if (stable) {
        ++settled;
        settled_matching += level_difference(gpu_pixel, cpu) <= kLevelTolerance;
      } else {
        ++unsettled;
        unsettled_sum[0] += int{gpu_pixel[0]} - int{reference::srgb8(cpu.r)};
        unsettled_sum[1] += int{gpu_pixel[1]} - int{reference::srgb8(cpu.g)};
        unsettled_sum[2] += int{gpu_pixel[2]} - int{reference::srgb8(cpu.b)};
      }
    }
  const int pixels = static_cast<int>(kFrameWidth * kFrameHeight);
  EXPECT_GE(settled, static_cast<int>(kMinimumSettledShare * pixels));
  EXPECT_GE(settled_matching, static_cast<int>(kSettledMatchingShare * settled))
      << "of " << settled << " settled pixels";
  for (int k = 0; k < 3 && unsettled > 0; ++k)
    EXPECT_LE(std::fabs(unsettled_sum[k] / unsettled), kUnsettledMeanTolerance)
        << "channel " << k << " over " << unsettled << " unsettled pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, FractalFrames,
    ::testing::Values(
        // One, Two and Three at the start of a trip (zoom 18, 90, 80), silent (0.82 of the level).
        FractalCase{"OneStart", 1.0f, 0.0f, 0.0f, 0.0f, 20.0f}, FractalCase{"TwoStart", 2.0f, 0.0f, 3.0f, 0.0f, 20.0f},
        FractalCase{"ThreeStart", 3.0f, 0.0f, 2.0f, 0.0f, 20.0f},
        // Styles 1 to 3 and beyond, scene 9 (row 1) and negative scenes.
        FractalCase{"OneSolarForgeScene9", 1.0f, 1.0f, 9.0f, 40.0f, 50.0f, 0.4f, 0.0f, 1.0f},
        FractalCase{"TwoReefGardenNegativeScene", 2.0f, 2.0f, -3.0f, 25.0f, 33.0f, 0.7f, 0.1f, 1.0f},
        FractalCase{"OneRoyalSpectrumNegativeScene", 1.0f, 3.0f, -9.0f, 75.0f, 80.0f, 1.6f, 0.3f, 1.0f},
        FractalCase{"TwoStyleBeyondThree", 2.0f, 6.0f, 6.0f, 12.0f, 14.0f, 0.2f, 0.0f, 0.5f},
        // Three's zoom peak, its return to 80 and the scene step at 200 s (also from a negative scene).
        FractalCase{"ThreePeak", 3.0f, 0.0f, 5.0f, 127.5f, 140.0f, 0.5f, 0.2f, 1.0f},
        FractalCase{"ThreeBackOut", 3.0f, 1.0f, 1.0f, 150.0f, 160.0f},
        FractalCase{"ThreeNextScene", 3.0f, 2.0f, 7.0f, 200.0f, 210.0f, 0.3f, 0.0f, 1.0f},
        FractalCase{"ThreeNegativeSceneAdvances", 3.0f, 3.0f, -2.0f, 200.0f, 230.0f},
        // A strong beat (colour only) with loud audio.
        FractalCase{"TwoStrongBeat", 2.0f, 0.0f, 0.0f, 60.0f, 70.0f, 2.5f, 1.0f, 1.0f},
        FractalCase{"ThreeStrongBeat", 3.0f, 0.0f, 4.0f, 60.0f, 70.0f, 1.2f, 1.0f, 1.0f},
        // The logo's time line: black, fading in, the sweep, fading out under the fractal's fade-in.
        FractalCase{"LogoBlack", 1.0f, 0.0f, 0.0f, 0.02f, 0.02f},
        FractalCase{"LogoFadeIn", 1.0f, 0.0f, 0.0f, 0.3f, 0.3f}, FractalCase{"LogoSweep", 1.0f, 0.0f, 0.0f, 1.5f, 1.5f},
        FractalCase{"LogoBeforeFadeOut", 1.0f, 0.0f, 0.0f, 3.0f, 3.0f},
        FractalCase{"LogoUnderIntro", 1.0f, 0.0f, 0.0f, 3.5f, 3.5f},
        FractalCase{"IntroAfterLogo", 1.0f, 0.0f, 0.0f, 5.0f, 5.0f},
        // Other targets: 4K and portrait.
        FractalCase{"UltraHd", 1.0f, 0.0f, 2.0f, 30.0f, 40.0f, 0.3f, 0.0f, 1.0f, 3840.0f, 2160.0f},
        FractalCase{"PortraitLogo", 2.0f, 1.0f, 1.0f, 1.5f, 1.5f, 0.0f, 0.0f, 0.0f, 1080.0f, 1920.0f}),
    [](const ::testing::TestParamInfo<FractalCase>& info) { return std::string(info.param.name); });

// The same shallow frames with every pixel iterated against the reference orbit, which the
// shader otherwise keeps for zooms beyond float steps: it draws today's pictures too, also where
// pixels lie far from the scene centre and leave the reference early.
class ReferenceOrbitFrames : public FractalFrames {};

TEST_P(ReferenceOrbitFrames, MatchTheCpuPort) {
  std::string forced = text;
  const std::string threshold = "const DIRECT_MIN_FLOAT_STEPS: f32 = 4.0;";
  const auto at = forced.find(threshold);
  ASSERT_NE(at, std::string::npos);
  forced.replace(at, threshold.size(), "const DIRECT_MIN_FLOAT_STEPS: f32 = 1e30;");
  expect_frame_matches_cpu_port(forced);
}

INSTANTIATE_TEST_SUITE_P(
    Shallow, ReferenceOrbitFrames,
    ::testing::Values(FractalCase{"OneSolarForgeScene9", 1.0f, 1.0f, 9.0f, 40.0f, 50.0f, 0.4f, 0.0f, 1.0f},
                      FractalCase{"TwoStart", 2.0f, 0.0f, 3.0f, 0.0f, 20.0f},
                      FractalCase{"TwoStrongBeat", 2.0f, 0.0f, 0.0f, 60.0f, 70.0f, 2.5f, 1.0f, 1.0f},
                      FractalCase{"TwoAntenna", 2.0f, 1.0f, 4.0f, 110.0f, 115.0f, 0.3f, 0.0f, 1.0f},
                      FractalCase{"ThreePeak", 3.0f, 0.0f, 5.0f, 127.5f, 140.0f, 0.5f, 0.2f, 1.0f},
                      FractalCase{"UltraHd", 1.0f, 0.0f, 2.0f, 30.0f, 40.0f, 0.3f, 0.0f, 1.0f, 3840.0f, 2160.0f}),
    [](const ::testing::TestParamInfo<FractalCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace morvelle::test
