// CPU cost of the GUI per frame, as a ratio against a baseline measured in the same run: the same
// frame (uniforms, visual pass, pass on a window-sized target, submit) with and without the GUI
// pass, its tessellation and the painter's texture check, upload and draw recording. The GPU is
// waited for outside the timed part, so only CPU time on the frame loop's thread is measured.

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

#include "renderer/gpu_context.hpp"
#include "renderer/gpu_handle.hpp"
#include "renderer/gui_renderer.hpp"
#include "renderer/offscreen_renderer.hpp"
#include "renderer/uniforms.hpp"
#include "ui/gui.hpp"

namespace {

using namespace morvelle;

constexpr PixelSize kWindow{1280, 720};
// The visual's own cost is on the GPU and not timed; a small target keeps the waits short.
constexpr PixelSize kRenderSize{320, 180};
constexpr std::uint32_t kMatrixVisual = 4; // the bar, status line, tag and the matrix sliders

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Window {
  TextureHandle texture;
  TextureViewHandle view;
};

Window window_target(WGPUDevice device) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = gpu_text("Morvelle Bench Window");
  desc.usage = WGPUTextureUsage_RenderAttachment;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = WGPUExtent3D{kWindow.width, kWindow.height, 1};
  desc.format = WGPUTextureFormat_BGRA8UnormSrgb;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  Window w;
  w.texture = TextureHandle(wgpuDeviceCreateTexture(device, &desc));
  w.view = TextureViewHandle(wgpuTextureCreateView(w.texture.get(), nullptr));
  return w;
}

void BM_FrameWithGuiVersusWithout(benchmark::State& state) {
  auto context = GpuContext::open_headless();
  if (!context) {
    state.SkipWithError("no GPU");
    return;
  }
  auto offscreen = OffscreenRenderer::create(*context);
  if (!offscreen) {
    state.SkipWithError("no offscreen renderer");
    return;
  }
  offscreen->set_render_size(kRenderSize);
  const Window window = window_target(context->device());
  Gui gui;
  const auto painter = imgui_painter_factory()(context->device(), context->queue(), WGPUTextureFormat_BGRA8UnormSrgb);
  const auto& imgui_painter = static_cast<const ImGuiPainter&>(*painter);

  UiInputs inputs;
  inputs.resolution_label = "FullHD";
  inputs.visual_label = "2026 · Matrix № One";
  inputs.visual = kMatrixVisual;
  inputs.audio.audio_active = 1.0f;
  inputs.audio.pulse = 0.42f;
  inputs.fps = 60;
  TripParams trip;
  trip.visual = kMatrixVisual;
  const Uniforms uniforms = pack_uniforms(kRenderSize, Nanos(5'000'000'000), inputs.audio, trip);

  const auto run_frame = [&](bool with_gui) {
    GuiFrame frame;
    if (with_gui) {
      ImGui::GetIO().DisplaySize = ImVec2(float(kWindow.width), float(kWindow.height));
      ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
      UiActions actions;
      frame = gui.run(inputs, actions, 1.0f);
      painter->update_textures(frame);
    }
    offscreen->write_uniforms(uniforms);
    CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(context->device(), nullptr));
    if (with_gui) painter->upload(encoder.get(), frame, kWindow, 1.0f);
    offscreen->encode_visual_pass(encoder.get(), kMatrixVisual);
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = window.view.get();
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = WGPUColor{0, 0, 0, 1};
    WGPURenderPassDescriptor pass_desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass_desc.colorAttachmentCount = 1;
    pass_desc.colorAttachments = &attachment;
    RenderPassEncoderHandle pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc));
    if (with_gui) painter->draw(pass.get(), frame, kWindow, 1.0f);
    wgpuRenderPassEncoderEnd(pass.get());
    CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(context->queue(), 1, &raw);
  };

  // Warm up: the font atlas upload and the first buffer growth are one-off costs.
  for (int i = 0; i < 5; ++i) {
    run_frame(true);
    context->poll(true);
  }
  const WGPUBuffer vertex_buffer = imgui_painter.vertex_buffer();
  double without = 0.0, with = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    run_frame(false);
    without += seconds_since(start);
    context->poll(true);

    start = Clock::now();
    run_frame(true);
    with += seconds_since(start);
    context->poll(true);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["without_gui_ms"] = 1000.0 * without / n;
  state.counters["with_gui_ms"] = 1000.0 * with / n;
  state.counters["gui_added_ms"] = 1000.0 * (with - without) / n;
  state.counters["ratio"] = with / without;
  state.counters["gui_buffers_reused"] = imgui_painter.vertex_buffer() == vertex_buffer ? 1 : 0;
}
BENCHMARK(BM_FrameWithGuiVersusWithout)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
