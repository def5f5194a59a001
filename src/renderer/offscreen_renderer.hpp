#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "renderer/frame_readback.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/gpu_objects.hpp"
#include "renderer/i420_converter.hpp"
#include "renderer/reference_orbit_binding.hpp"
#include "renderer/uniforms.hpp"

namespace morvelle {

// The WGSL texts of the two visual pipelines; the program uses the embedded ones.
struct VisualShaders {
  std::string fractal;
  std::string matrix;
  static VisualShaders embedded();
};

// Label of the one command encoder of a frame.
inline constexpr std::string_view kFrameEncoderLabel = "Morvelle Encoder";

// An offscreen frame that was not drawn because the GPU reported an error while it was made.
inline constexpr std::string_view kFrameSkippedText = "frame niet getekend na een GPU-fout";

// Visual numbers up to this one are drawn by the fractal pipeline, higher ones by the matrix one.
inline constexpr std::uint32_t kLastFractalVisual = 3;

// Everything that draws a visual without a window: the uniform block, the logo, the fractal and
// matrix pipelines, the internal-resolution target and its read-back. The window renderer, the
// snapshot tool and the tests all draw through this. Borrows the GPU context, which must outlive
// it. Event-loop thread only.
class OffscreenRenderer {
public:
  static Result<OffscreenRenderer> create(const GpuContext& gpu,
                                          const VisualShaders& shaders = VisualShaders::embedded());

  // Replaces the target when the size (each side at least 1) differs; returns whether it did.
  bool set_render_size(PixelSize size);
  PixelSize render_size() const { return render_size_; }
  WGPUTexture offscreen_texture() const { return target_.texture.get(); }
  WGPUTextureView offscreen_view() const { return target_.view.get(); }

  // One 64-byte queue write, and for a fractal frame of another scene than the last its reference
  // orbit; lands before anything submitted afterwards.
  void write_uniforms(const Uniforms& uniforms);
  // The visual pass on the offscreen target, cleared to opaque black.
  void encode_visual_pass(WGPUCommandEncoder encoder, std::uint32_t visual) const;
  // A read-back of the target in `format` recorded into the encoder (for I420 the conversion pass
  // and the copy of its planes), unless two are already in flight. Fails, recording nothing, when
  // the render size cannot be held in `format`.
  Result<std::optional<StagedCopy>> record_capture(WGPUCommandEncoder encoder, FrameFormat format);
  // After submission: starts mapping the frame's copy (if any), polls the device without waiting
  // and returns the oldest finished read-back.
  Result<std::optional<CapturedFrame>> finish_frame(std::optional<StagedCopy> copy, Instant submitted_at);

  // One whole offscreen frame: uniforms, visual pass, a read-back in the `capture` format if one is
  // given, submit, collect. Fails with kFrameSkippedText, submitting nothing, when the GPU reported
  // an error meanwhile (the device's latch tells which).
  Result<std::optional<CapturedFrame>> render(const Uniforms& uniforms, std::uint32_t visual,
                                              std::optional<FrameFormat> capture);
  // Tools, tests and benchmarks only: waits for the GPU until the oldest read-back is collected.
  Result<CapturedFrame> wait_for_capture();
  std::size_t captures_in_flight() const { return captures_.in_flight(); }

private:
  // Makes what a recording's read-backs need for the current target (the I420 planes, the staging
  // buffers) and runs the conversion once, so that the first frame after R is read back at once.
  void prepare_capture();

  const GpuContext* gpu_ = nullptr;
  PixelSize render_size_ = kInitialRenderSize;
  BufferHandle uniform_buffer_;
  BindGroupHandle uniform_bind_group_;
  BindGroupHandle logo_bind_group_;
  ReferenceOrbitBinding reference_orbit_;
  RenderPipelineHandle fractal_pipeline_;
  RenderPipelineHandle matrix_pipeline_;
  TextureWithView target_;
  I420Converter i420_;
  CaptureQueue captures_;
};

} // namespace morvelle
