#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fractal_probes.hpp"
#include "fractal_reference.hpp"
#include "matrix_probes.hpp"
#include "matrix_reference.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/offscreen_renderer.hpp"
#include "shader_fixture.hpp"

// The four visuals as the program draws them: the renderer's own offscreen pipelines, labels,
// layouts, logo texture and read-back, compared with the CPU ports. The uniform block carries the
// program's internal resolutions while the target samples that image at a small size.
namespace morvelle::test {
namespace {

using reference::Vec2;

constexpr PixelSize kTarget{96, 54};

struct PipelineCase {
  const char* name;
  std::uint32_t visual;
  float width, height, time, trip_time, trip_scene, style, pulse, beat, active;
  // Zoomed in beyond float steps: compared with the double-precision evaluation.
  bool deep = false;
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class OffscreenPipeline : public ::testing::TestWithParam<PipelineCase> {
protected:
  static void SetUpTestSuite() {
    auto context = GpuContext::open_headless();
    ASSERT_TRUE(context) << context.error().to_string();
    gpu_context.emplace(std::move(*context));
    auto renderer = OffscreenRenderer::create(*gpu_context);
    ASSERT_TRUE(renderer) << renderer.error().to_string();
    renderer_.emplace(std::move(*renderer));
    renderer_->set_render_size(kTarget);
  }
  static void TearDownTestSuite() {
    renderer_.reset();
    gpu_context.reset();
  }

  static std::optional<GpuContext> gpu_context;
  static std::optional<OffscreenRenderer> renderer_;
};
std::optional<GpuContext> OffscreenPipeline::gpu_context;
std::optional<OffscreenRenderer> OffscreenPipeline::renderer_;

TEST_P(OffscreenPipeline, MatchesTheCpuPort) {
  const PipelineCase& c = GetParam();
  ASSERT_TRUE(renderer_);
  Uniforms uniforms;
  uniforms.resolution_x = c.width;
  uniforms.resolution_y = c.height;
  uniforms.time = c.time;
  uniforms.pulse = c.pulse;
  uniforms.beat = c.beat;
  uniforms.audio_active = c.active;
  uniforms.trip_time = c.trip_time;
  uniforms.trip_scene = c.trip_scene;
  uniforms.style = c.style;
  uniforms.fractal_num = static_cast<float>(c.visual);
  auto rendered = renderer_->render(uniforms, c.visual, FrameFormat::Rgba8Srgb);
  ASSERT_TRUE(rendered) << rendered.error().to_string();
  // The read-back may already have finished within the render call; otherwise wait for it.
  auto frame = *rendered ? Result<CapturedFrame>(std::move(**rendered)) : renderer_->wait_for_capture();
  ASSERT_TRUE(frame) << frame.error().to_string();
  ASSERT_EQ(frame->width, kTarget.width);
  ASSERT_EQ(frame->height, kTarget.height);

  FrameUniforms u;
  u.resolution_x = c.width;
  u.resolution_y = c.height;
  u.time = c.time;
  u.pulse = c.pulse;
  u.beat = c.beat;
  u.audio_active = c.active;
  u.trip_time = c.trip_time;
  u.trip_scene = c.trip_scene;
  u.style = c.style;
  u.fractal_num = static_cast<float>(c.visual);

  // The hash values come from the harness's probes; both run on the same lavapipe.
  GpuHarness& probes = shared_gpu();
  std::vector<reference::Rgb> cpu(std::size_t{kTarget.width} * kTarget.height);
  std::vector<bool> settled(cpu.size(), true);
  auto uv_of = [](std::uint32_t x, std::uint32_t y) {
    return Vec2{(static_cast<float>(x) + 0.5f) / static_cast<float>(kTarget.width),
                1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(kTarget.height)};
  };
  if (c.visual >= 4) {
    const std::string text = with_probes(embedded::k_matrix_wgsl, kMatrixProbes);
    GpuHashTable table(probes, text, true);
    reference::MatrixHashes hashes{table.h1(), table.h2(), gpu_column_hashes(probes, text, 400)};
    run_with_gpu_hashes(table, [&] {
      for (std::uint32_t y = 0; y < kTarget.height; ++y)
        for (std::uint32_t x = 0; x < kTarget.width; ++x)
          cpu[std::size_t{y} * kTarget.width + x] = reference::matrix_fragment(uv_of(x, y), u, hashes);
    });
  } else {
    const std::string text = with_probes(embedded::k_fractal_wgsl, kFractalProbes);
    const int three_scene = (static_cast<int>(c.trip_scene) + static_cast<int>(c.trip_time / 200.0f)) % 8;
    const auto seeds = gpu_seed_hashes(probes, text, {c.trip_scene, static_cast<float>(three_scene)});
    const reference::LogoTexels logo(program_logo());
    constexpr float kNudge = 6e-8f;
    const reference::OrbitVariant variants[] = {{reference::OrbitRounding::fused, {}},
                                                {reference::OrbitRounding::separate, {kNudge, 0.0f}},
                                                {reference::OrbitRounding::separate, {-kNudge, 0.0f}},
                                                {reference::OrbitRounding::separate, {0.0f, kNudge}},
                                                {reference::OrbitRounding::separate, {0.0f, -kNudge}}};
    // Pixels whose colour hangs on the rounding of their orbit, or deep down on where exactly in
    // the pixel the sample point lies, are left out here (as in the fractal frames and dives).
    constexpr double kChaosNudge = 0.125;
    const reference::Vec2d nudges[] = {
        {kChaosNudge, 0.0}, {-kChaosNudge, 0.0}, {0.0, kChaosNudge}, {0.0, -kChaosNudge}};
    for (std::uint32_t y = 0; y < kTarget.height; ++y)
      for (std::uint32_t x = 0; x < kTarget.width; ++x) {
        const std::size_t i = std::size_t{y} * kTarget.width + x;
        const reference::Vec2d uv{(x + 0.5) / kTarget.width, 1.0 - (y + 0.5) / kTarget.height};
        auto colour = [&](std::optional<std::size_t> variant) {
          if (c.deep)
            return reference::fractal_fragment_double(uv, u, logo, seeds,
                                                      variant ? nudges[*variant] : reference::Vec2d{});
          return variant ? reference::fractal_fragment(uv_of(x, y), u, logo, seeds, variants[*variant])
                         : reference::fractal_fragment(uv_of(x, y), u, logo, seeds);
        };
        cpu[i] = colour(std::nullopt);
        for (std::size_t v = 0; v < (c.deep ? std::size(nudges) : std::size(variants)); ++v) {
          const auto other = colour(v);
          const std::uint8_t bytes[3] = {reference::srgb8(other.r), reference::srgb8(other.g),
                                         reference::srgb8(other.b)};
          if (level_difference(bytes, cpu[i]) > kLevelTolerance) {
            settled[i] = false;
            break;
          }
        }
      }
  }

  int compared = 0;
  int matching = 0;
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    const auto* pixel = reinterpret_cast<const std::uint8_t*>(&frame->pixels[i * 4]);
    EXPECT_EQ(pixel[3], 255);
    if (!settled[i]) continue;
    ++compared;
    matching += level_difference(pixel, cpu[i]) <= kLevelTolerance;
  }
  EXPECT_GT(compared, static_cast<int>(cpu.size() / 6));
  // Settled fractal pixels and matrix pixels off a floor() step match (see the fractal and
  // matrix frames for the shares).
  EXPECT_GE(matching, static_cast<int>(0.98 * compared)) << "of " << compared << " compared pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Visuals, OffscreenPipeline,
    ::testing::Values(PipelineCase{"One", 1, 1920.0f, 1080.0f, 20.0f, 30.0f, 0.0f, 0.0f, 0.3f, 0.0f, 1.0f},
                      PipelineCase{"Two", 2, 1920.0f, 1080.0f, 20.0f, 30.0f, 4.0f, 2.0f, 0.6f, 0.5f, 1.0f},
                      PipelineCase{"Three", 3, 3840.0f, 2160.0f, 20.0f, 127.5f, 1.0f, 3.0f, 0.0f, 0.0f, 0.0f},
                      PipelineCase{"LogoSweep", 1, 1920.0f, 1080.0f, 1.5f, 1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                      PipelineCase{"MatrixPortrait", 4, 1080.0f, 1920.0f, 7.7f, 33.0f, 0.0f, 0.0f, 0.3f, 0.2f, 1.0f},
                      PipelineCase{"MatrixUltraHd", 4, 3840.0f, 2160.0f, 12.3f, 140.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f},
                      // The deepest zooms, one scene after another: the renderer computes each
                      // scene's reference orbit and binds it.
                      PipelineCase{"TwoDeep", 2, 960.0f, 540.0f, 30.0f, 400.0f, 1.0f, 0.0f, 0.3f, 0.0f, 1.0f, true},
                      PipelineCase{"TwoDeepNextScene", 2, 960.0f, 540.0f, 30.0f, 400.0f, 0.0f, 1.0f, 0.3f, 0.0f, 1.0f,
                                   true},
                      PipelineCase{"OneDeep", 1, 1920.0f, 1080.0f, 30.0f, 300.0f, 0.0f, 0.0f, 0.3f, 0.0f, 1.0f, true}),
    [](const ::testing::TestParamInfo<PipelineCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace morvelle::test
