#include "renderer/frame_readback.hpp"

#include <algorithm>
#include <cstring>

namespace morvelle {

namespace {
constexpr std::string_view kStagingLabel = "Morvelle Capture Staging";
}

RowPitch row_pitch(std::uint32_t width) {
  const std::uint32_t unpadded = std::max<std::uint32_t>(width, 1) * kBytesPerPixel;
  const std::uint32_t padded = (unpadded + kCopyRowAlignment - 1) / kCopyRowAlignment * kCopyRowAlignment;
  return RowPitch{unpadded, padded};
}

std::vector<std::byte> unpad_rows(std::span<const std::byte> mapped, RowPitch pitch, std::uint32_t height) {
  std::vector<std::byte> pixels(static_cast<std::size_t>(pitch.unpadded) * height);
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(pixels.data() + static_cast<std::size_t>(row) * pitch.unpadded,
                mapped.data() + static_cast<std::size_t>(row) * pitch.padded, pitch.unpadded);
  }
  return pixels;
}

std::optional<StagedCopy> CaptureQueue::record_copy(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture texture,
                                                    PixelSize size) const {
  if (pending_.size() >= kMaxInFlight) return std::nullopt;
  StagedCopy copy;
  copy.size = PixelSize{std::max<std::uint32_t>(size.width, 1), std::max<std::uint32_t>(size.height, 1)};
  copy.pitch = row_pitch(copy.size.width);

  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = gpu_text(kStagingLabel);
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  desc.size = static_cast<std::uint64_t>(copy.pitch.padded) * copy.size.height;
  desc.mappedAtCreation = WGPU_FALSE;
  copy.buffer = BufferHandle(wgpuDeviceCreateBuffer(device, &desc));

  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture;
  source.mipLevel = 0;
  source.origin = {0, 0, 0};
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = copy.buffer.get();
  destination.layout.offset = 0;
  destination.layout.bytesPerRow = copy.pitch.padded;
  destination.layout.rowsPerImage = copy.size.height;
  const WGPUExtent3D extent{copy.size.width, copy.size.height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
  return copy;
}

void CaptureQueue::start_mapping(StagedCopy copy, Instant submitted_at) {
  auto outcome = std::make_shared<MapOutcome>();
  WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  // The callback owns its own reference to the outcome, so a read-back dropped before its mapping
  // finishes leaves the callback nothing dangling to write to.
  callback.userdata1 = new std::shared_ptr<MapOutcome>(outcome);
  callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* user, void*) {
    std::unique_ptr<std::shared_ptr<MapOutcome>> slot(static_cast<std::shared_ptr<MapOutcome>*>(user));
    (*slot)->succeeded = status == WGPUMapAsyncStatus_Success;
  };
  const std::uint64_t size = static_cast<std::uint64_t>(copy.pitch.padded) * copy.size.height;
  wgpuBufferMapAsync(copy.buffer.get(), WGPUMapMode_Read, 0, size, callback);
  pending_.push_back(PendingCapture{std::move(outcome), std::move(copy.buffer), copy.size, copy.pitch, submitted_at});
}

Result<std::optional<CapturedFrame>> CaptureQueue::collect() {
  if (pending_.empty()) return std::nullopt;
  const auto& front = pending_.front();
  if (!front.outcome->succeeded) return std::nullopt; // not mapped yet; try again next frame
  if (!*front.outcome->succeeded) {
    // Freeing the place lets later frames be captured again.
    pending_.pop_front();
    return fail("kan staging buffer niet mappen");
  }

  PendingCapture done = std::move(pending_.front());
  pending_.pop_front();
  const std::size_t size = static_cast<std::size_t>(done.pitch.padded) * done.size.height;
  const auto* mapped = static_cast<const std::byte*>(wgpuBufferGetConstMappedRange(done.buffer.get(), 0, size));
  if (mapped == nullptr) {
    wgpuBufferUnmap(done.buffer.get());
    return fail("kan staging buffer niet mappen");
  }
  CapturedFrame frame;
  frame.pixels = unpad_rows(std::span(mapped, size), done.pitch, done.size.height);
  frame.width = done.size.width;
  frame.height = done.size.height;
  frame.rendered_at = done.submitted_at;
  wgpuBufferUnmap(done.buffer.get());
  return frame;
}

} // namespace morvelle
