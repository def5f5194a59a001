/*
 * Renders one of two fullscreen visuals into an sRGB offscreen texture and can capture the result
 * as RGBA or as I420 planes. create builds the uniform, logo and reference-orbit bind groups, both
 * pipelines, the target and the converter; render then writes uniforms, records the visual pass
 * and any capture into one encoder, submits it and passes a staged copy to the capture queue,
 * returning a frame once one is collected. set_render_size replaces the target and rebinds the
 * converter. A pointer to the GpuContext is kept, so that context must outlive the renderer.
 */
#include "renderer/offscreen_renderer.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "renderer/fractal_scene.hpp"
#include "renderer/logo_texture.hpp"

namespace morvelle {

namespace embedded {
extern const std::string_view k_fractal_wgsl;
extern const std::string_view k_matrix_wgsl;
} // namespace embedded

namespace {

constexpr WGPUTextureFormat kOffscreenFormat = WGPUTextureFormat_RGBA8UnormSrgb;
constexpr std::string_view kOffscreenLabel = "Morvelle Offscreen";
constexpr std::string_view kUniformsLabel = "Morvelle Uniforms";
constexpr std::string_view kUniformLayoutLabel = "Morvelle Uniform BGL";
constexpr std::string_view kUniformBindGroupLabel = "Morvelle Uniform BG";
constexpr std::string_view kVisualPassLabel = "Morvelle Fractal Pass";

// RenderAttachment serves the visual pass, TextureBinding the converter's read and CopySrc the
// RGBA capture copy.
TextureWithView create_offscreen_target(WGPUDevice device, PixelSize size) {
  // The I420 conversion reads the stored bytes through a view without the sRGB decode.
  constexpr std::array<WGPUTextureFormat, 1> kViewFormats{I420Converter::kRawViewFormat};
  return create_texture_2d(
      device, kOffscreenLabel, size, kOffscreenFormat,
      WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc, kViewFormats);
}

// Visible only to the fragment stage, so a vertex shader cannot read these uniforms.
BindGroupLayoutHandle create_uniform_layout(WGPUDevice device) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = 0;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.buffer.type = WGPUBufferBindingType_Uniform;
  entry.buffer.hasDynamicOffset = WGPU_FALSE;
  entry.buffer.minBindingSize = 0;
  WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  desc.label = gpu_text(kUniformLayoutLabel);
  desc.entryCount = 1;
  desc.entries = &entry;
  return BindGroupLayoutHandle(wgpuDeviceCreateBindGroupLayout(device, &desc));
}

BindGroupHandle create_uniform_bind_group(WGPUDevice device, WGPUBindGroupLayout layout, WGPUBuffer buffer) {
  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = 0;
  entry.buffer = buffer;
  entry.offset = 0;
  // The binding spans exactly one Uniforms struct from the start of the buffer.
  entry.size = sizeof(Uniforms);
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.label = gpu_text(kUniformBindGroupLabel);
  desc.layout = layout;
  desc.entryCount = 1;
  desc.entries = &entry;
  return BindGroupHandle(wgpuDeviceCreateBindGroup(device, &desc));
}

} // namespace

VisualShaders VisualShaders::embedded() {
  return VisualShaders{std::string(embedded::k_fractal_wgsl), std::string(embedded::k_matrix_wgsl)};
}

Result<OffscreenRenderer> OffscreenRenderer::create(const GpuContext& gpu, const VisualShaders& shaders) {
  WGPUDevice device = gpu.device();
  OffscreenRenderer r;
  r.gpu_ = &gpu;

  const Uniforms initial = initial_uniforms();
  // Filled with initial_uniforms, so a pass recorded before the first write_uniforms reads defined
  // values.
  r.uniform_buffer_ = create_filled_uniform_buffer(device, kUniformsLabel, std::as_bytes(std::span(&initial, 1)));
  // The layout handle is local; the bind group and both pipelines are built from it before it goes
  // out of scope.
  const BindGroupLayoutHandle uniform_layout = create_uniform_layout(device);
  r.uniform_bind_group_ = create_uniform_bind_group(device, uniform_layout.get(), r.uniform_buffer_.get());

  auto logo = create_logo_binding(device, gpu.queue());
  if (!logo) return fail(logo.error());
  r.logo_bind_group_ = std::move(logo->bind_group);

  r.reference_orbit_ = ReferenceOrbitBinding::create(device);
  // This order fixes the slots set in encode_visual_pass: 0 uniforms, 1 logo, 2 reference orbit.
  const std::array<WGPUBindGroupLayout, 3> fractal_groups{uniform_layout.get(), logo->layout.get(),
                                                          r.reference_orbit_.layout()};
  r.fractal_pipeline_ = create_fullscreen_pipeline(
      device, FullscreenPipelineSpec{"Morvelle Fractal Pipeline", "Morvelle Fractal Layout", "Morvelle Fractal Shader",
                                     shaders.fractal, fractal_groups, kOffscreenFormat});
  const std::array<WGPUBindGroupLayout, 1> matrix_groups{uniform_layout.get()};
  r.matrix_pipeline_ = create_fullscreen_pipeline(
      device, FullscreenPipelineSpec{"Morvelle Matrix Pipeline", "Morvelle Matrix Layout", "Morvelle Matrix Shader",
                                     shaders.matrix, matrix_groups, kOffscreenFormat});

  // Built at the default render_size_; set_render_size replaces it when the size changes.
  r.target_ = create_offscreen_target(device, r.render_size_);
  r.i420_ = I420Converter::create(device);
  // A size I420 cannot hold leaves the converter unbound here without failing create.
  r.prepare_capture();
  return r;
}

void OffscreenRenderer::prepare_capture() {
  i420_.unbind();
  // A size I420 cannot hold is told when a capture asks for it.
  if (!i420_.bind(gpu_->device(), target_.texture.get(), render_size_)) return;
  // Reached only after a successful bind, so staging is prepared only for sizes I420 accepts.
  captures_.keep_staging_ready(gpu_->device(), frame_bytes(FrameFormat::I420, render_size_));
  // A software GPU compiles a pipeline's code the first time it runs: that happens now, not in
  // the first frame of a recording.
  const std::uint64_t errors_before = gpu_->faults().errors_seen();
  WGPUCommandEncoderDescriptor desc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
  desc.label = gpu_text(kFrameEncoderLabel);
  const CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(gpu_->device(), &desc));
  i420_.encode(encoder.get());
  (void)gpu_->submit_unless_failed(encoder.get(), errors_before);
}

bool OffscreenRenderer::set_render_size(PixelSize size) {
  // Zero dimensions become 1, so a 0x0 window still gets a 1x1 target; an unchanged size creates
  // nothing and returns false.
  const PixelSize wanted{std::max<std::uint32_t>(size.width, 1), std::max<std::uint32_t>(size.height, 1)};
  if (wanted == render_size_) return false;
  render_size_ = wanted;
  // Work already submitted keeps the old target alive as long as it needs it.
  target_ = create_offscreen_target(gpu_->device(), render_size_);
  // The converter's view and bind group still point at the old texture, so they are rebuilt.
  prepare_capture();
  return true;
}

void OffscreenRenderer::write_uniforms(const Uniforms& uniforms) {
  write_buffer(gpu_->queue(), uniform_buffer_.get(), std::as_bytes(std::span(&uniforms, 1)));
  // The reference orbit is updated only for fractal visuals, those numbered up to
  // kLastFractalVisual.
  if (uniforms.fractal_num <= static_cast<float>(kLastFractalVisual))
    reference_orbit_.show(gpu_->queue(), fractal_scene(uniforms.fractal_num, uniforms.trip_scene, uniforms.trip_time));
}

void OffscreenRenderer::encode_visual_pass(WGPUCommandEncoder encoder, std::uint32_t visual) const {
  const RenderPassEncoderHandle pass = begin_colour_pass(encoder, target_.view.get(), kVisualPassLabel, kOpaqueBlack);
  // The visual picks the pipeline; bind group slots follow the order fixed in create.
  if (visual <= kLastFractalVisual) {
    wgpuRenderPassEncoderSetPipeline(pass.get(), fractal_pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, uniform_bind_group_.get(), 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 1, logo_bind_group_.get(), 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 2, reference_orbit_.bind_group(), 0, nullptr);
  } else {
    wgpuRenderPassEncoderSetPipeline(pass.get(), matrix_pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, uniform_bind_group_.get(), 0, nullptr);
  }
  // One instance of three vertices, with no vertex buffer bound.
  wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass.get());
}

Result<std::optional<StagedCopy>> OffscreenRenderer::record_capture(WGPUCommandEncoder encoder, FrameFormat format) {
  // RGBA capture copies the target directly and skips the in-flight limit checked below.
  if (format == FrameFormat::Rgba8Srgb)
    return captures_.record_rgba_copy(gpu_->device(), encoder, target_.texture.get(), render_size_);
  // At the limit no I420 capture is recorded this frame; the empty optional is not an error.
  if (captures_.in_flight() >= CaptureQueue::kMaxInFlight) return std::nullopt;
  // Bound with each target; a size I420 cannot hold says so here.
  if (!i420_.bound()) {
    if (auto bound = i420_.bind(gpu_->device(), target_.texture.get(), render_size_); !bound)
      return fail(Error("kan frame niet omzetten").with_cause(bound.error()));
  }
  // Recorded after the visual pass in the same encoder, so the dispatch reads this frame's image.
  i420_.encode(encoder);
  return captures_.record_i420_copy(gpu_->device(), encoder, i420_.planes(), render_size_);
}

Result<std::optional<CapturedFrame>> OffscreenRenderer::finish_frame(std::optional<StagedCopy> copy,
                                                                     Instant submitted_at) {
  // A frame without memory is skipped and told like the GPU's own allocation failures; the
  // recording repeats its last frame meanwhile.
  if (copy) {
    if (auto mapping = captures_.start_mapping(std::move(*copy), submitted_at); !mapping)
      gpu_->faults().record_error(mapping.error().to_string());
  }
  // A non-blocking poll lets pending mappings progress, so collect may return a frame submitted
  // earlier rather than this one.
  gpu_->poll(false);
  return captures_.collect();
}

Result<std::optional<CapturedFrame>> OffscreenRenderer::render(const Uniforms& uniforms, std::uint32_t visual,
                                                               std::optional<FrameFormat> capture) {
  // Taken before any GPU call of this frame, so errors raised by the uniform writes also withhold
  // the submission.
  const std::uint64_t errors_before = gpu_->faults().errors_seen();
  write_uniforms(uniforms);
  WGPUCommandEncoderDescriptor encoder_desc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
  encoder_desc.label = gpu_text(kFrameEncoderLabel);
  const CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(gpu_->device(), &encoder_desc));
  encode_visual_pass(encoder.get(), visual);
  std::optional<StagedCopy> copy;
  if (capture) {
    auto recorded = record_capture(encoder.get(), *capture);
    if (!recorded) return fail(recorded.error());
    copy = std::move(*recorded);
  }
  // When the submit is withheld, any recorded capture copy is dropped with the frame.
  if (!gpu_->submit_unless_failed(encoder.get(), errors_before)) return fail(std::string(kFrameSkippedText));
  // The timestamp is taken after submission.
  return finish_frame(std::move(copy), MonoClock::now());
}

Result<CapturedFrame> OffscreenRenderer::wait_for_capture() {
  // With no capture pending the loop below could never end, so it fails at once.
  if (captures_.in_flight() == 0) return fail("geen frame onderweg");
  for (;;) {
    // Blocking poll; an empty optional from collect means no frame is ready yet, so the loop polls
    // again.
    gpu_->poll(true);
    auto frame = captures_.collect();
    if (!frame) return fail(frame.error());
    if (*frame) return std::move(**frame);
  }
}

} // namespace morvelle
