/*
 * Drives the GUI painter on a real WebGPU device through GpuHarness and checks the stored pixels
 * across BGRA, sRGB BGRA and RGBA targets. paint() follows the renderer's order: textures are
 * updated first, then vertex and index data are uploaded on the encoder before the pass, then the
 * draw lists are drawn inside it. Expected colours for translucent fills come from
 * expected_over(), which blends in linear light only on sRGB targets. The tests also cover buffer
 * reuse and growth, clip rectangles, the vertex-offset split past 16-bit indices, and re-uploading
 * a rebuilt font atlas.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <memory>

#include "gpu_harness.hpp"
#include "renderer/gui_renderer.hpp"
#include "ui/gui.hpp"
#include "ui/ui_canvas.hpp"
#include "ui/ui_pass.hpp"

namespace morvelle {
namespace {

using test::GpuHarness;
using test::Image;
using test::Rgba8;

// What a straight-alpha sRGB colour drawn over `below` must store, blended where the target blends:
// in linear light on an sRGB target, on the stored values otherwise.
Rgba8 expected_over(ImU32 colour, Rgba8 below, bool srgb_target) {
  // The colour is premultiplied on its sRGB-encoded values, then blended; kShade over grey 128
  // gives 58 on a plain target and about 88 on an sRGB one, where 0.216 × (1 − 0.549) ≈ 0.097
  // linear encodes back to 88.
  const ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  const double src[3] = {c.x, c.y, c.z};
  Rgba8 out{0, 0, 0, 255};
  for (int i = 0; i < 3; ++i) {
    const double premultiplied = src[i] * c.w;
    const double dst = below[i] / 255.0;
    const double value =
        srgb_target
            ? test::linear_to_srgb(test::srgb_to_linear(premultiplied) + test::srgb_to_linear(dst) * (1.0 - c.w))
            : premultiplied + dst * (1.0 - c.w);
    // Alpha is left at 255 because rgb_near compares only the three colour channels.
    out[i] = static_cast<std::uint8_t>(std::lround(value * 255.0));
  }
  return out;
}

::testing::AssertionResult rgb_near(Rgba8 actual, Rgba8 expected, int tolerance) {
  // Alpha is ignored; any channel off by more than the tolerance fails, and the message shows both
  // colours.
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(actual[i]) - int(expected[i])) > tolerance)
      return ::testing::AssertionFailure()
             << "got (" << int(actual[0]) << ", " << int(actual[1]) << ", " << int(actual[2]) << "), expected ("
             << int(expected[0]) << ", " << int(expected[1]) << ", " << int(expected[2]) << ")";
  return ::testing::AssertionSuccess();
}

struct TargetCase {
  WGPUTextureFormat format;
  bool srgb;
  const char* name;
};
// The srgb flag has to match the format, since it chooses the blend used for the expected colours.
const TargetCase kTargets[] = {
    {WGPUTextureFormat_BGRA8Unorm, false, "BGRA8Unorm"},
    {WGPUTextureFormat_BGRA8UnormSrgb, true, "BGRA8UnormSrgb"},
    {WGPUTextureFormat_RGBA8Unorm, false, "RGBA8Unorm"},
};

// Draws one GuiFrame with the painter the way the renderer does: textures, upload, pass.
Image paint(GpuHarness& gpu, GuiPainter& painter, const GuiFrame& frame, WGPUTextureFormat format, PixelSize size,
            Rgba8 clear, float pixels_per_point = 1.0f) {
  // Textures are updated before rendering so that the font texture exists when upload and draw
  // refer to it.
  painter.update_textures(frame);
  return gpu.render(
      format, size.width, size.height, clear,
      [&](WGPUCommandEncoder encoder) { painter.upload(encoder, frame, size, pixels_per_point); },
      [&](WGPURenderPassEncoder pass) { painter.draw(pass, frame, size, pixels_per_point); });
}

constexpr ImU32 kOpaque = IM_COL32(200, 100, 50, 255);
constexpr ImU32 kGrey = IM_COL32(128, 128, 128, 255);
constexpr ImU32 kShade = IM_COL32(0, 0, 0, 140);
constexpr ImU32 kGreen = IM_COL32(0, 255, 0, 255);
constexpr ImU32 kLast = IM_COL32(10, 200, 220, 255);
// Each quad adds 4 vertices, so 17000 quads give 68,000, past the 65,536 that 16-bit indices can
// reach.
constexpr int kPadQuads = 17000; // 68,000 vertices: more than 16-bit indices reach

// Filled rectangles at known pixels, a clipped one, and one drawn after the 64K-vertex split.
void draw_test_shapes(ImDrawList* list) {
  list->AddRectFilled(ImVec2(4, 4), ImVec2(20, 20), kOpaque);
  list->AddRectFilled(ImVec2(24, 4), ImVec2(40, 20), kGrey);
  // The translucent shade sits inside the grey square (24..40), so the pixel at (32, 12) is shade
  // blended over grey.
  list->AddRectFilled(ImVec2(28, 8), ImVec2(36, 16), kShade);
  list->AddRectFilled(ImVec2(44, 4), ImVec2(60, 20), from_premultiplied(8, 12, 24, 215));
  // The green rectangle spans the full width, but the clip keeps only x < 16: (8, 32) is green and
  // (30, 32) stays at the clear colour.
  list->PushClipRect(ImVec2(0, 24), ImVec2(16, 40));
  list->AddRectFilled(ImVec2(0, 24), ImVec2(64, 40), kGreen);
  list->PopClipRect();
  for (int i = 0; i < kPadQuads; ++i)
    list->AddRectFilled(ImVec2(62, 62), ImVec2(63, 63), kGrey);
  list->AddRectFilled(ImVec2(48, 44), ImVec2(60, 60), kLast);
}

TEST(GuiPainter, ColoursBlendingScissorAndVertexOffsetOnEachTargetFormat) {
  GpuHarness gpu;
  ASSERT_TRUE(gpu.ok());
  for (const TargetCase& target : kTargets) {
    SCOPED_TRACE(target.name);
    // A new Gui is built for each target, so every format starts from its own context and font
    // atlas.
    Gui gui; // the ImGui context with its font atlas
    const auto painter = imgui_painter_factory()(gpu.device(), gpu.queue(), target.format);
    // Without this backend flag, ImGui would not split the draw list with vertex offsets, and the
    // check below would fail.
    ASSERT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset);
    ImGui::GetIO().DisplaySize = ImVec2(64, 64);
    ImGui::NewFrame();
    draw_test_shapes(ImGui::GetBackgroundDrawList());
    ImGui::Render();
    const GuiFrame frame{ImGui::GetDrawData(), true};
    bool split = false;
    // This confirms the frame really needs a nonzero VtxOffset, so the "after the vertex offset"
    // pixel tests that path.
    for (const ImDrawCmd& cmd : frame.draw_data->CmdLists[0]->CmdBuffer)
      split = split || cmd.VtxOffset > 0;
    ASSERT_TRUE(split) << "the shapes must need a vertex offset";

    const Rgba8 black{0, 0, 0, 255};
    const Image image = paint(gpu, *painter, frame, target.format, {64, 64}, black);
    ASSERT_EQ(image.width, 64u);
    EXPECT_TRUE(gpu.errors().empty()) << gpu.errors().front();

    // Opaque fills must match exactly; blended ones may be 1 off, allowing for rounding.
    EXPECT_TRUE(rgb_near(image.at(10, 10), {200, 100, 50, 255}, 0)) << "opaque fill";
    EXPECT_TRUE(rgb_near(image.at(25, 5), {128, 128, 128, 255}, 0)) << "opaque grey";
    EXPECT_TRUE(rgb_near(image.at(32, 12), expected_over(kShade, {128, 128, 128, 255}, target.srgb), 1))
        << "translucent black over grey";
    EXPECT_TRUE(rgb_near(image.at(52, 12), {8, 12, 24, 255}, 0)) << "premultiplied fill over black";
    EXPECT_TRUE(rgb_near(image.at(8, 32), {0, 255, 0, 255}, 0)) << "inside the clip rectangle";
    EXPECT_TRUE(rgb_near(image.at(30, 32), black, 0)) << "outside the clip rectangle";
    EXPECT_TRUE(rgb_near(image.at(54, 52), {10, 200, 220, 255}, 0)) << "after the vertex offset";
    EXPECT_TRUE(rgb_near(image.at(2, 50), black, 0)) << "untouched";
  }
}

TEST(GuiPainter, BuffersAreReusedAndGrowOnlyWhenNeeded) {
  GpuHarness gpu;
  ASSERT_TRUE(gpu.ok());
  Gui gui;
  const auto owned = imgui_painter_factory()(gpu.device(), gpu.queue(), WGPUTextureFormat_BGRA8Unorm);
  // The cast reaches ImGuiPainter's buffer and capacity accessors, which the factory's return type
  // does not offer.
  auto& painter = static_cast<ImGuiPainter&>(*owned);
  const auto frame_with = [&](int quads) {
    ImGui::GetIO().DisplaySize = ImVec2(16, 16);
    ImGui::NewFrame();
    for (int i = 0; i < quads; ++i)
      ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(1, 1), ImVec2(2, 2), kGrey);
    ImGui::Render();
    return GuiFrame{ImGui::GetDrawData(), false};
  };
  paint(gpu, painter, frame_with(10), WGPUTextureFormat_BGRA8Unorm, {16, 16}, {0, 0, 0, 255});
  const WGPUBuffer first = painter.vertex_buffer();
  const auto capacity = painter.vertex_capacity();
  // 20 quads need 80 vertices, which still fit in the capacity set by the first frame, so the same
  // buffer handle is expected.
  paint(gpu, painter, frame_with(20), WGPUTextureFormat_BGRA8Unorm, {16, 16}, {0, 0, 0, 255});
  EXPECT_EQ(painter.vertex_buffer(), first) << "a frame that fits reuses the buffer";
  EXPECT_EQ(painter.vertex_capacity(), capacity);
  // 5000 quads need 20,000 vertices and 30,000 indices, forcing both buffers to grow.
  const Image big = paint(gpu, painter, frame_with(5000), WGPUTextureFormat_BGRA8Unorm, {16, 16}, {0, 0, 0, 255});
  EXPECT_GT(painter.vertex_capacity(), capacity);
  EXPECT_GE(painter.index_capacity(), 5000u * 6u * sizeof(ImDrawIdx));
  EXPECT_TRUE(rgb_near(big.at(1, 1), {128, 128, 128, 255}, 0));
  EXPECT_TRUE(gpu.errors().empty()) << gpu.errors().front();
}

// The real control bar, status line and version tag over a grey window: fills and text colours
// land as stated on both kinds of surface format.
TEST(GuiPainter, ControlBarPixels) {
  GpuHarness gpu;
  ASSERT_TRUE(gpu.ok());
  const PixelSize size{820, 160};
  const Rgba8 grey{128, 128, 128, 255};
  for (const TargetCase& target : kTargets) {
    SCOPED_TRACE(target.name);
    Gui gui;
    UiTrace trace;
    gui.record_trace(&trace);
    const auto painter = imgui_painter_factory()(gpu.device(), gpu.queue(), target.format);
    UiInputs in;
    in.resolution_label = "FullHD";
    in.visual_label = "2026 · Fractal № One";
    in.audio.audio_active = 1.0f;
    GuiFrame frame;
    // The GUI is run three times, with textures updated only after the first run; the third frame
    // is the one painted.
    for (int i = 0; i < 3; ++i) {
      ImGui::GetIO().DisplaySize = ImVec2(float(size.width), float(size.height));
      UiActions actions;
      frame = gui.run(in, actions, 1.0f);
      if (i == 0) painter->update_textures(frame);
    }
    const Image image = paint(gpu, *painter, frame, target.format, size, grey);
    ASSERT_EQ(image.width, size.width);
    EXPECT_TRUE(gpu.errors().empty()) << gpu.errors().front();

    // Returns the pixel dx points in from a layer's left edge, at its vertical middle.
    const auto inside = [](const TracedItem* layer, float dx) {
      return std::pair<std::uint32_t, std::uint32_t>(std::uint32_t(layer->min.x + dx),
                                                     std::uint32_t((layer->min.y + layer->max.y) * 0.5f));
    };
    const TracedItem* bar = trace.layer(kControlBarLayer);
    ASSERT_NE(bar, nullptr);
    auto [bx, by] = inside(bar, 6.0f); // within the bar's inner margin
    // Each layer's fill is checked as its colour blended over the grey window, with the blend that
    // suits the target format.
    EXPECT_TRUE(rgb_near(image.at(bx, by), expected_over(from_premultiplied(8, 12, 24, 215), grey, target.srgb), 1));
    const auto [sx, sy] = inside(trace.layer(kStatusLineLayer), 4.0f);
    EXPECT_TRUE(rgb_near(image.at(sx, sy), expected_over(IM_COL32(0, 0, 0, 140), grey, target.srgb), 1));
    const auto [vx, vy] = inside(trace.layer(kVersionTagLayer), 3.0f);
    EXPECT_TRUE(rgb_near(image.at(vx, vy), expected_over(IM_COL32(0, 0, 0, 120), grey, target.srgb), 1));
    EXPECT_TRUE(rgb_near(image.at(2, 2), grey, 0)) << "outside the layers the window shows through";

    // The bar's one-point stroke in its colour, on the top edge away from the corners.
    const auto top = static_cast<std::uint32_t>(bar->min.y);
    // The midpoint of the top edge avoids the rounded corners; a tolerance of 2 allows for the
    // stroke's rasterisation.
    EXPECT_TRUE(
        rgb_near(image.at(static_cast<std::uint32_t>((bar->min.x + bar->max.x) * 0.5f), top), {80, 140, 220, 255}, 2));

    // The solid ● of the status line shows the accent colour exactly.
    const TracedItem* line =
        trace.find(TracedKind::Label, std::string("● audio   0%   ·   0 fps   ·   FullHD   ·   ") + in.visual_label);
    ASSERT_NE(line, nullptr);
    int accent = 0;
    // The first 12 pixels across the status label's height are scanned for the exact accent
    // colour; more than 4 hits means the dot was drawn solid.
    for (auto y = std::uint32_t(line->min.y); y < std::uint32_t(line->max.y); ++y)
      for (auto x = std::uint32_t(line->min.x); x < std::uint32_t(line->min.x + 12); ++x)
        accent += image.at(x, y) == Rgba8{170, 230, 255, 255};
    EXPECT_GT(accent, 4);
  }
}

TEST(GuiPainter, RebuiltFontAtlasIsUploadedAgain) {
  GpuHarness gpu;
  ASSERT_TRUE(gpu.ok());
  Gui gui;
  const auto painter = imgui_painter_factory()(gpu.device(), gpu.queue(), WGPUTextureFormat_BGRA8Unorm);
  UiInputs in;
  UiActions actions;
  ImGui::GetIO().DisplaySize = ImVec2(820, 160);
  painter->update_textures(gui.run(in, actions, 1.0f));
  // update_textures sets the atlas's TexID, so a non-null id shows the upload took place.
  const ImTextureID first = ImGui::GetIO().Fonts->TexID;
  EXPECT_NE(first, nullptr);
  painter->update_textures(gui.run(in, actions, 1.0f));
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, first) << "an unchanged atlas is not uploaded again";
  // Even when the renderer misses the flag, an atlas with a foreign id is uploaded.
  GuiFrame rebuilt = gui.run(in, actions, 2.0f);
  rebuilt.fonts_changed = false;
  painter->update_textures(rebuilt);
  EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
  EXPECT_TRUE(gpu.errors().empty()) << gpu.errors().front();
}

} // namespace
} // namespace morvelle
