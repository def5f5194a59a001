#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "renderer/frame_to_rgba.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/offscreen_renderer.hpp"

namespace morvelle {
namespace {

// Neighbouring pixels differ in every channel and the channels span their whole range, so a
// misplaced block, a swapped plane or a wrong matrix term shows; the first 8 x 2 blocks of the
// top rows are the saturated primaries and secondaries, white and black, where the chroma
// planes reach their limits.
const char* const kColourfulVisual = R"(
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(points[index], 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {
  let x = u32(frag.x);
  let y = u32(frag.y);
  var corners = array<vec3<f32>, 8>(
    vec3<f32>(1.0, 0.0, 0.0), vec3<f32>(0.0, 1.0, 0.0), vec3<f32>(0.0, 0.0, 1.0), vec3<f32>(0.0, 1.0, 1.0),
    vec3<f32>(1.0, 0.0, 1.0), vec3<f32>(1.0, 1.0, 0.0), vec3<f32>(1.0, 1.0, 1.0), vec3<f32>(0.0, 0.0, 0.0));
  if (y < 2u && x < 64u) {
    return vec4<f32>(corners[x / 8u], 1.0);
  }
  let h = (x * 7919u + y * 104729u) ^ (x * y * 2654435761u);
  let c = vec3<f32>(f32(h & 255u), f32((h >> 8u) & 255u), f32((h >> 16u) & 255u)) / 255.0;
  return vec4<f32>(c * c, 1.0);
})";

// The same conversion on the CPU, in double precision, from the stored RGBA bytes.
std::vector<std::uint8_t> reference_i420(const CapturedFrame& rgba) {
  constexpr double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb;
  const auto level = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  const auto channel = [&](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<double>(rgba.pixels[(std::size_t{y} * rgba.width + x) * 4 + c]) / 255.0;
  };
  const I420Planes planes = i420_planes({rgba.width, rgba.height});
  std::vector<std::uint8_t> out(planes.total);
  for (std::uint32_t y = 0; y < rgba.height; ++y)
    for (std::uint32_t x = 0; x < rgba.width; ++x)
      out[std::size_t{y} * rgba.width + x] =
          level(16.0 + 219.0 * (kr * channel(x, y, 0) + kg * channel(x, y, 1) + kb * channel(x, y, 2)));
  const std::uint32_t chroma_width = rgba.width / 2;
  for (std::uint32_t cy = 0; cy < rgba.height / 2; ++cy) {
    for (std::uint32_t cx = 0; cx < chroma_width; ++cx) {
      std::array<double, 3> mean{};
      for (int c = 0; c < 3; ++c)
        mean[c] = (channel(2 * cx, 2 * cy, c) + channel(2 * cx + 1, 2 * cy, c) + channel(2 * cx, 2 * cy + 1, c) +
                   channel(2 * cx + 1, 2 * cy + 1, c)) /
                  4.0;
      const double luma = kr * mean[0] + kg * mean[1] + kb * mean[2];
      const std::size_t at = std::size_t{cy} * chroma_width + cx;
      out[planes.u_offset + at] = level(128.0 + 224.0 * (mean[2] - luma) / (2.0 * (1.0 - kb)));
      out[planes.v_offset + at] = level(128.0 + 224.0 * (mean[0] - luma) / (2.0 * (1.0 - kr)));
    }
  }
  return out;
}

class I420Conversion : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto opened = GpuContext::open_headless();
    ASSERT_TRUE(opened) << opened.error().to_string();
    gpu_ = new GpuContext(std::move(*opened));
  }
  static void TearDownTestSuite() {
    delete gpu_;
    gpu_ = nullptr;
  }

  static OffscreenRenderer make_renderer(PixelSize size) {
    auto renderer = OffscreenRenderer::create(*gpu_, VisualShaders{kColourfulVisual, kColourfulVisual});
    EXPECT_TRUE(renderer) << renderer.error().to_string();
    renderer->set_render_size(size);
    return std::move(*renderer);
  }

  static Result<CapturedFrame> capture(OffscreenRenderer& renderer, FrameFormat format) {
    auto started =
        renderer.render(pack_uniforms(renderer.render_size(), Nanos(0), AudioFeatures{}, TripParams{}), 1, format);
    if (!started) return fail(started.error());
    if (*started) return std::move(**started);
    return renderer.wait_for_capture();
  }

  static inline GpuContext* gpu_ = nullptr;
};

// Sizes with one block, a partial workgroup in either direction and the portrait width.
TEST_F(I420Conversion, PlanesMatchACpuReferenceWithinOneLevel) {
  const PixelSize sizes[] = {{64, 16}, {8, 2}, {40, 6}, {1080, 2}};
  for (const PixelSize size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    OffscreenRenderer renderer = make_renderer(size);
    auto rgba = capture(renderer, FrameFormat::Rgba8Srgb);
    ASSERT_TRUE(rgba) << rgba.error().to_string();
    auto i420 = capture(renderer, FrameFormat::I420);
    ASSERT_TRUE(i420) << i420.error().to_string();
    EXPECT_EQ(i420->format, FrameFormat::I420);
    EXPECT_EQ(i420->width, size.width);
    EXPECT_EQ(i420->height, size.height);
    const I420Planes planes = i420_planes(size);
    ASSERT_EQ(i420->pixels.size(), planes.total);
    ASSERT_EQ(planes.total, std::size_t{size.width} * size.height * 3 / 2);

    const std::vector<std::uint8_t> want = reference_i420(*rgba);
    const struct {
      const char* name;
      std::size_t offset, length;
    } plane_list[] = {{"Y", 0, planes.y_bytes},
                      {"U", planes.u_offset, planes.chroma_bytes},
                      {"V", planes.v_offset, planes.chroma_bytes}};
    for (const auto& plane : plane_list) {
      int worst = 0;
      std::size_t worst_at = 0, exact = 0;
      for (std::size_t i = plane.offset; i < plane.offset + plane.length; ++i) {
        const int diff = std::abs(static_cast<int>(i420->pixels[i]) - static_cast<int>(want[i]));
        exact += diff == 0;
        if (diff > worst) {
          worst = diff;
          worst_at = i - plane.offset;
        }
      }
      EXPECT_LE(worst, 1) << plane.name << " sample " << worst_at << " is off by " << worst;
      // Only rounding of values within a hair of a half level may differ.
      EXPECT_GE(exact * 100, plane.length * 99) << plane.name;
    }
    // The saturated corners: red's V and blue's U reach 240, yellow's U 16; white and black
    // are the ends of the luma range.
    const auto at = [&](std::size_t i) { return static_cast<int>(i420->pixels[i]); };
    EXPECT_EQ(at(0), 63);
    if (size.width >= 64) {
      EXPECT_EQ(at(planes.v_offset + 0), 240);
      EXPECT_EQ(at(planes.u_offset + 8), 240);
      EXPECT_EQ(at(planes.u_offset + 20), 16);
      EXPECT_EQ(at(48), 235);
      EXPECT_EQ(at(56), 16);
    }
  }
}

// A frame shown in the window comes back from the encoder's planes: where the chroma is the same
// over each 2 x 2 block (the saturated corners, 8 x 2 each) the colours are the ones drawn, within
// the rounding of the limited range; an RGBA frame is shown as it is; a frame whose bytes do not
// fit its size shows nothing.
TEST_F(I420Conversion, FramesTurnBackIntoTheDrawnColours) {
  OffscreenRenderer renderer = make_renderer({64, 2});
  auto rgba = capture(renderer, FrameFormat::Rgba8Srgb);
  ASSERT_TRUE(rgba) << rgba.error().to_string();
  auto i420 = capture(renderer, FrameFormat::I420);
  ASSERT_TRUE(i420) << i420.error().to_string();
  const std::vector<std::uint8_t> back = frame_to_rgba(*i420);
  ASSERT_EQ(back.size(), rgba->pixels.size());
  constexpr int kTolerance = 2;
  for (std::size_t i = 0; i < back.size(); ++i)
    ASSERT_LE(std::abs(static_cast<int>(back[i]) - std::to_integer<int>(rgba->pixels[i])), kTolerance) << "byte " << i;

  const std::vector<std::uint8_t> same = frame_to_rgba(*rgba);
  EXPECT_TRUE(std::equal(same.begin(), same.end(), rgba->pixels.begin(),
                         [](std::uint8_t a, std::byte b) { return a == std::to_integer<std::uint8_t>(b); }));
  CapturedFrame cut = *i420;
  cut.pixels.pop_back();
  EXPECT_TRUE(frame_to_rgba(cut).empty());
}

// The conversion works in blocks of 8 x 2 pixels; other sizes are refused before anything is
// recorded, and RGBA read-backs at those sizes still work.
TEST_F(I420Conversion, SizesOutsideTheBlockGridAreRefused) {
  const PixelSize sizes[] = {{30, 8}, {64, 15}, {1, 1}, {1078, 1920}};
  for (const PixelSize size : sizes) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(name);
    OffscreenRenderer renderer = make_renderer(size);
    auto refused = capture(renderer, FrameFormat::I420);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "kan frame niet omzetten: beeldformaat " + name +
                                               " kan niet als YUV 4:2:0 worden opgenomen: de breedte moet een "
                                               "veelvoud van 8 zijn en de hoogte een veelvoud van 2");
    EXPECT_EQ(renderer.captures_in_flight(), 0u);
    if (size.width * size.height < 100) {
      auto rgba = capture(renderer, FrameFormat::Rgba8Srgb);
      ASSERT_TRUE(rgba) << rgba.error().to_string();
      EXPECT_EQ(rgba->pixels.size(), std::size_t{size.width} * size.height * 4);
    }
  }
}

} // namespace
} // namespace morvelle
