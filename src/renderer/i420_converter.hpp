#pragma once

#include <cstdint>

#include "common/error.hpp"
#include "core/frame_format.hpp"
#include "renderer/gpu_handle.hpp"

namespace morvelle {

// Converts the offscreen target into an I420 frame on the GPU, one compute pass into a storage
// buffer whose planes are already laid out as the encoder reads them (src/shaders/i420.wgsl).
// Borrows nothing; event-loop thread only.
class I420Converter {
public:
  // Side of the shader's square workgroup, in invocations.
  static constexpr std::uint32_t kWorkgroupSide = 8;
  // The view format that reads the target's stored bytes instead of decoding sRGB; the target
  // must list it among its view formats.
  static constexpr WGPUTextureFormat kRawViewFormat = WGPUTextureFormat_RGBA8Unorm;

  static I420Converter create(WGPUDevice device);

  // Aims the conversion at `target`, a texture of `size`: a raw view of it and a planes buffer of
  // the frame's size. Fails, binding nothing, for a size I420 cannot hold.
  Status bind(WGPUDevice device, WGPUTexture target, PixelSize size);
  // Forgets the target (it is being replaced); the next capture binds the new one.
  void unbind();
  bool bound() const { return static_cast<bool>(bind_group_); }
  PixelSize size() const { return size_; }

  // Records the conversion of the bound target into `encoder`; afterwards `planes()` holds the
  // frame's `frame_bytes(FrameFormat::I420, size())` bytes.
  void encode(WGPUCommandEncoder encoder) const;
  WGPUBuffer planes() const { return planes_.get(); }

private:
  ComputePipelineHandle pipeline_;
  BindGroupLayoutHandle layout_;
  TextureViewHandle raw_view_;
  BufferHandle planes_;
  BindGroupHandle bind_group_;
  PixelSize size_;
};

} // namespace morvelle
