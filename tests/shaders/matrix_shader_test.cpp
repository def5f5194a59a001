#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "matrix_probes.hpp"
#include "matrix_reference.hpp"
#include "shader_fixture.hpp"

namespace morvelle::test {
namespace {

using reference::Vec2;

class MatrixShader : public ::testing::Test {
protected:
  GpuHarness& gpu = shared_gpu();
  const std::string text = with_probes(embedded::k_matrix_wgsl, kMatrixProbes);

  std::vector<std::array<float, 4>> probe(const std::string& entry, const std::vector<std::array<float, 4>>& inputs) {
    auto out = gpu.probe(text, entry, FrameUniforms{}, inputs);
    EXPECT_EQ(out.size(), inputs.size()) << gpu.first_error();
    return out;
  }
};

// Circular distance of two hash values in [0, 1).
float hash_distance(float a, float b) {
  const float d = std::fabs(a - b);
  return std::min(d, 1.0f - d);
}

// Inputs whose sine argument stays within a few radians of zero: there both sines agree to a few
// ulps, so after the factor 43758.5453 the hashes still agree to a few hundredths, and a wrong
// multiplier, offset or factor moves them far apart.
TEST_F(MatrixShader, HashesMatchWhereTheSineIsWellConditioned) {
  std::vector<std::array<float, 4>> inputs;
  for (int i = -20; i <= 20; ++i) {
    const float n = -311.7f / 127.1f + static_cast<float>(i) * 0.0013f;
    inputs.push_back({n, 0.0f, 0.0f, 0.0f});
  }
  const auto one = probe("probe_h1", inputs);
  std::vector<std::array<float, 4>> pairs;
  for (int i = -20; i <= 20; ++i) {
    const float x = 2.0f + static_cast<float>(i) * 0.0011f;
    pairs.push_back({x, -x * 127.1f / 311.7f + 0.0007f * static_cast<float>(i % 5), 0.0f, 0.0f});
  }
  const auto two = probe("probe_h2", pairs);
  for (std::size_t i = 0; i < inputs.size() && i < one.size(); ++i)
    EXPECT_LT(hash_distance(one[i][0], reference::h1(inputs[i][0])), 0.03f) << "h1(" << inputs[i][0] << ")";
  for (std::size_t i = 0; i < pairs.size() && i < two.size(); ++i)
    EXPECT_LT(hash_distance(two[i][0], reference::h2(pairs[i][0], pairs[i][1])), 0.03f)
        << "h2(" << pairs[i][0] << ", " << pairs[i][1] << ")";
}

TEST_F(MatrixShader, NeonGreenAndLineSegment) {
  const auto green = probe("probe_neon_green", {{0.0f, 0.0f, 0.0f, 0.0f}});
  ASSERT_EQ(green.size(), 1u);
  EXPECT_FLOAT_EQ(green[0][0], 57.0f / 255.0f);
  EXPECT_FLOAT_EQ(green[0][1], 1.0f);
  EXPECT_FLOAT_EQ(green[0][2], 20.0f / 255.0f);

  // Points along, beside, before and past the segment (0.2, 0.3)-(0.7, 0.6), several widths.
  std::vector<std::array<float, 4>> inputs;
  for (float width : {0.02f, 0.05f, 0.1f})
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 6; ++j)
        inputs.push_back({0.05f * static_cast<float>(i), 0.1f + 0.1f * static_cast<float>(j), width, 0.0f});
  const auto out = probe("probe_line_segment", inputs);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float expected =
        reference::line_segment({inputs[i][0], inputs[i][1]}, {0.2f, 0.3f}, {0.7f, 0.6f}, inputs[i][2]);
    EXPECT_NEAR(out[i][0], expected, 1e-5f) << inputs[i][0] << ", " << inputs[i][1] << " width " << inputs[i][2];
  }
}

// Every stroke, the terminal dot and the margin, for ids that give both sides of the dot's r1 test.
TEST_F(MatrixShader, GlyphMatchesItsStrokes) {
  GpuHashTable table(gpu, text, true);
  reference::MatrixHashes hashes{table.h1(), table.h2()};
  std::vector<std::array<float, 4>> inputs;
  for (float id : {0.0137f, 0.2519f, 0.4402f, 0.6263f, 0.8111f, 0.9377f})
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x)
        inputs.push_back({(static_cast<float>(x) + 0.5f) / 24.0f, (static_cast<float>(y) + 0.5f) / 24.0f, id, 0.0f});
  const auto out = probe("probe_glyph", inputs);
  std::vector<float> expected(inputs.size());
  run_with_gpu_hashes(table, [&] {
    for (std::size_t i = 0; i < inputs.size(); ++i)
      expected[i] = reference::glyph({inputs[i][0], inputs[i][1]}, inputs[i][2], hashes);
  });
  int lit = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i][0], expected[i], 1e-4f)
        << "cell " << inputs[i][0] << ", " << inputs[i][1] << " id " << inputs[i][2];
    lit += expected[i] > 0.5f;
  }
  EXPECT_GT(lit, 100); // the strokes are really there
}

TEST_F(MatrixShader, FractalCircuitMatches) {
  std::vector<std::array<float, 4>> inputs;
  for (float t : {0.0f, 7.3f, 250.0f})
    for (float energy : {0.0f, 1.0f})
      for (int i = 0; i < 160; ++i)
        inputs.push_back(
            {-2.1f + 0.07f * static_cast<float>(i % 60), -1.3f + 0.19f * static_cast<float>(i / 12), t, energy});
  const auto out = probe("probe_fractal_circuit", inputs);
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_NEAR(out[i][0], reference::fractal_circuit({inputs[i][0], inputs[i][1]}, inputs[i][2], inputs[i][3]), 1e-4f)
        << inputs[i][0] << ", " << inputs[i][1] << " t " << inputs[i][2] << " energy " << inputs[i][3];
}

struct MatrixCase {
  const char* name;
  float width, height;
  float time, pulse, beat, audio_active, trip_time;
  float mx_speed = 1.0f, mx_glow = 1.0f, mx_intensity = 1.0f;
};

// Target size of the whole-frame comparisons: the uniform block carries the full resolution, the
// smaller target samples that image at 20736 evenly spread points.
constexpr std::uint32_t kFrameWidth = 192;
constexpr std::uint32_t kFrameHeight = 108;

// The frame is drawn into a float target, so the comparison sees the shader's own output values
// rather than 8-bit levels, which would hide a few percent of change in the dark green image.
// lavapipe's exp, sin and pow differ from the C library's by a few ulps; after the tone map that
// leaves differences well below 1e-4.
constexpr float kValueTolerance = 2e-4f;
// Share of pixels that must match within kValueTolerance. The rest are cells whose glyph slot or
// head position sits right on a floor()/fract() step, where one ulp of difference between the
// GPU's and the CPU's arithmetic picks the neighbouring value.
constexpr double kMatchingShare = 0.99;

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class MatrixFrames : public MatrixShader, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(MatrixFrames, MatchTheCpuPort) {
  const MatrixCase& c = GetParam();
  FrameUniforms u;
  u.resolution_x = c.width;
  u.resolution_y = c.height;
  u.time = c.time;
  u.pulse = c.pulse;
  u.beat = c.beat;
  u.audio_active = c.audio_active;
  u.trip_time = c.trip_time;
  u.fractal_num = 4.0f;
  u.mx_speed = c.mx_speed;
  u.mx_glow = c.mx_glow;
  u.mx_intensity = c.mx_intensity;
  const auto frame = gpu.render_float(text, "fs_main", u, kFrameWidth, kFrameHeight);
  ASSERT_EQ(frame.size(), std::size_t{kFrameWidth} * kFrameHeight) << gpu.first_error();

  GpuHashTable table(gpu, text, true);
  reference::MatrixHashes hashes{table.h1(), table.h2(), gpu_column_hashes(gpu, text, 400)};
  std::vector<reference::Rgb> cpu(std::size_t{kFrameWidth} * kFrameHeight);
  run_with_gpu_hashes(table, [&] {
    for (std::uint32_t y = 0; y < kFrameHeight; ++y)
      for (std::uint32_t x = 0; x < kFrameWidth; ++x) {
        const Vec2 uv{(static_cast<float>(x) + 0.5f) / kFrameWidth,
                      1.0f - (static_cast<float>(y) + 0.5f) / kFrameHeight};
        cpu[std::size_t{y} * kFrameWidth + x] = reference::matrix_fragment(uv, u, hashes);
      }
  });

  int matching = 0;
  int alpha_opaque = 0;
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    const float difference = std::max(
        {std::fabs(frame[i][0] - cpu[i].r), std::fabs(frame[i][1] - cpu[i].g), std::fabs(frame[i][2] - cpu[i].b)});
    matching += difference <= kValueTolerance;
    alpha_opaque += frame[i][3] == 1.0f;
  }
  EXPECT_GE(matching, static_cast<int>(kMatchingShare * static_cast<double>(cpu.size())))
      << "of " << cpu.size() << " pixels";
  EXPECT_EQ(alpha_opaque, static_cast<int>(cpu.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, MatrixFrames,
    ::testing::Values(
        // Cell width 24 (upper clamp), silent: activity 0.72, no beat effects.
        MatrixCase{"FullHdSilent", 1920.0f, 1080.0f, 5.0f, 0.0f, 0.0f, 0.0f, 12.0f},
        MatrixCase{"FullHdLoudBeat", 1920.0f, 1080.0f, 9.7f, 0.8f, 1.0f, 1.0f, 61.0f},
        // 4K: still 24-pixel cells, so twice as many columns and rows.
        MatrixCase{"UltraHd", 3840.0f, 2160.0f, 12.3f, 0.5f, 0.7f, 1.0f, 140.0f},
        // Portrait: cells 1080/78 = 13.85 pixels wide.
        MatrixCase{"Portrait", 1080.0f, 1920.0f, 7.7f, 0.3f, 0.2f, 1.0f, 33.0f},
        // Inside the intro fade.
        MatrixCase{"IntroFade", 1920.0f, 1080.0f, 1.1f, 0.2f, 0.0f, 1.0f, 1.1f},
        // Controls at 0 act as 0.1: slow, faint, little glow.
        MatrixCase{"ControlsAtZero", 1920.0f, 1080.0f, 30.0f, 0.6f, 0.4f, 1.0f, 30.0f, 0.0f, 0.0f, 0.0f},
        MatrixCase{"ControlsHigh", 1080.0f, 1920.0f, 18.0f, 1.4f, 0.9f, 1.0f, 90.0f, 2.0f, 1.8f, 1.5f}),
    [](const ::testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

// Before 0.35 s the intro keeps the whole image black, whatever the audio does.
TEST_F(MatrixShader, BlackBeforeTheIntro) {
  FrameUniforms u;
  u.time = 0.3f;
  u.pulse = 1.0f;
  u.beat = 1.0f;
  u.audio_active = 1.0f;
  u.fractal_num = 4.0f;
  const auto frame = gpu.render_srgb8(text, "fs_main", u, 64, 36);
  ASSERT_FALSE(frame.empty()) << gpu.first_error();
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    ASSERT_EQ(frame[i] + frame[i + 1] + frame[i + 2], 0) << "pixel " << i / 4;
    ASSERT_EQ(frame[i + 3], 255);
  }
}

} // namespace
} // namespace morvelle::test
