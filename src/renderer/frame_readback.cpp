/*
 * Reads rendered frames back from the GPU without ever waiting on it. record_rgba_copy or
 * record_i420_copy records the copy into a staging buffer in the frame's encoder. After
 * submission, start_mapping reserves the frame's CPU memory and requests an asynchronous map,
 * queuing a pending read-back. collect, called after a non-blocking poll, looks only at the oldest
 * entry. If it is mapped, collect copies it out, unpadding RGBA rows, unmaps it and returns the
 * staging buffer to the ready pool. keep_staging_ready fills that pool, so copies of one steady
 * size reuse buffers instead of creating new ones.
 */
#include "renderer/frame_readback.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace morvelle {

namespace {

constexpr std::string_view kStagingLabel = "Morvelle Capture Staging";

BufferHandle create_staging_buffer(WGPUDevice device, std::uint64_t size) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = gpu_text(kStagingLabel);
  // The buffer can be a copy destination and can be mapped for reading, which is exactly what
  // staging needs.
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  desc.size = size;
  desc.mappedAtCreation = WGPU_FALSE;
  return BufferHandle(wgpuDeviceCreateBuffer(device, &desc));
}

} // namespace

RowPitch row_pitch(std::uint32_t width) {
  // A width of zero counts as one pixel. Width 100 gives 400 bytes, padded to 512; width 64 gives
  // 256 for both.
  const std::uint32_t unpadded = std::max<std::uint32_t>(width, 1) * kBytesPerPixel;
  const std::uint32_t padded = (unpadded + kCopyRowAlignment - 1) / kCopyRowAlignment * kCopyRowAlignment;
  return RowPitch{unpadded, padded};
}

std::vector<std::byte> unpad_rows(std::span<const std::byte> mapped, RowPitch pitch, std::uint32_t height) {
  // Allocated at the final size, so each row is copied once with no later growth.
  std::vector<std::byte> pixels(static_cast<std::size_t>(pitch.unpadded) * height);
  unpad_rows_into(mapped, pitch, height, pixels);
  return pixels;
}

void unpad_rows_into(std::span<const std::byte> mapped, RowPitch pitch, std::uint32_t height,
                     std::span<std::byte> pixels) {
  for (std::uint32_t row = 0; row < height; ++row) {
    // Row n starts at n * padded in the mapped range and at n * unpadded in the output; the
    // padding bytes between rows are skipped.
    std::memcpy(pixels.data() + static_cast<std::size_t>(row) * pitch.unpadded,
                mapped.data() + static_cast<std::size_t>(row) * pitch.padded, pitch.unpadded);
  }
}

Result<std::vector<std::byte>> allocate_frame_memory(std::size_t bytes) {
  try {
    // A failed allocation comes back as an error result naming the byte count, rather than as an
    // exception.
    return std::vector<std::byte>(bytes);
  } catch (const std::bad_alloc&) {
    return fail("te weinig geheugen voor een opnameframe van " + std::to_string(bytes) + " bytes");
  }
}

void CaptureQueue::keep_staging_ready(WGPUDevice device, std::uint64_t bytes) {
  // A change of size discards the whole pool, since buffers of the old size can no longer be
  // handed out.
  if (bytes != ready_bytes_) ready_.clear();
  ready_bytes_ = bytes;
  // Tops the pool up to kMaxInFlight buffers, counting any still held from before.
  while (ready_.size() < kMaxInFlight)
    ready_.push_back(create_staging_buffer(device, bytes));
}

BufferHandle CaptureQueue::staging_buffer(WGPUDevice device, std::uint64_t bytes) {
  // Pooled buffers are reused only for the pooled size. Any other size gets a fresh buffer, which
  // collect later declines to pool.
  if (bytes == ready_bytes_ && !ready_.empty()) {
    BufferHandle buffer = std::move(ready_.back());
    ready_.pop_back();
    return buffer;
  }
  return create_staging_buffer(device, bytes);
}

std::optional<StagedCopy> CaptureQueue::record_rgba_copy(WGPUDevice device, WGPUCommandEncoder encoder,
                                                         WGPUTexture texture, PixelSize size) {
  // Only queued mappings count toward the limit. Past it, the caller gets nothing and records no
  // copy for this frame.
  if (pending_.size() >= kMaxInFlight) return std::nullopt;
  StagedCopy copy;
  // Zero dimensions are raised to one, so neither the copy nor the buffer is empty.
  copy.size = PixelSize{std::max<std::uint32_t>(size.width, 1), std::max<std::uint32_t>(size.height, 1)};
  copy.format = FrameFormat::Rgba8Srgb;
  copy.pitch = row_pitch(copy.size.width);
  // At 1920 by 1080 the row is 7680 bytes, already a multiple of 256, which makes 8,294,400 bytes.
  // A width of 1366 gives 5464 bytes per row, padded to 5632.
  copy.staging_bytes = static_cast<std::uint64_t>(copy.pitch.padded) * copy.size.height;
  copy.buffer = staging_buffer(device, copy.staging_bytes);

  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture;
  source.mipLevel = 0;
  source.origin = {0, 0, 0};
  source.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = copy.buffer.get();
  destination.layout.offset = 0;
  // The buffer holds rows at the padded pitch; unpad_rows_into strips the padding later.
  destination.layout.bytesPerRow = copy.pitch.padded;
  destination.layout.rowsPerImage = copy.size.height;
  const WGPUExtent3D extent{copy.size.width, copy.size.height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
  return copy;
}

std::optional<StagedCopy> CaptureQueue::record_i420_copy(WGPUDevice device, WGPUCommandEncoder encoder,
                                                         WGPUBuffer planes, PixelSize size) {
  if (pending_.size() >= kMaxInFlight) return std::nullopt;
  StagedCopy copy;
  copy.size = size;
  copy.format = FrameFormat::I420;
  // I420 needs no row alignment here, so the whole frame is copied from offset 0 as one block.
  copy.staging_bytes = frame_bytes(FrameFormat::I420, size);
  copy.buffer = staging_buffer(device, copy.staging_bytes);
  wgpuCommandEncoderCopyBufferToBuffer(encoder, planes, 0, copy.buffer.get(), 0, copy.staging_bytes);
  return copy;
}

Status CaptureQueue::start_mapping(StagedCopy copy, Instant submitted_at) {
  // Taken now, so that a lack of memory never meets a mapped buffer.
  auto pixels = allocate_frame_memory(frame_bytes(copy.format, copy.size));
  // On failure, nothing is mapped or queued, and the copy is released when this function returns.
  if (!pixels) return fail(pixels.error());
  auto outcome = std::make_shared<MapOutcome>();
  WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  // With this mode the callback runs only while events are being processed, such as during the
  // poll that comes before collect.
  callback.mode = WGPUCallbackMode_AllowProcessEvents;
  // The callback owns its own reference to the outcome, so a read-back dropped before its mapping
  // finishes leaves the callback nothing dangling to write to.
  callback.userdata1 = new std::shared_ptr<MapOutcome>(outcome);
  callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* user, void*) {
    // Takes ownership of the heap-held shared_ptr created below, so it is deleted right after the
    // one callback writes the outcome.
    std::unique_ptr<std::shared_ptr<MapOutcome>> slot(static_cast<std::shared_ptr<MapOutcome>*>(user));
    (*slot)->succeeded = status == WGPUMapAsyncStatus_Success;
  };
  wgpuBufferMapAsync(copy.buffer.get(), WGPUMapMode_Read, 0, copy.staging_bytes, callback);
  // The entry joins the back of the queue, so frames come out in submission order.
  pending_.push_back(PendingCapture{std::move(outcome), std::move(copy), submitted_at, std::move(*pixels)});
  return {};
}

Result<std::optional<CapturedFrame>> CaptureQueue::collect() {
  if (pending_.empty()) return std::nullopt;
  const auto& front = pending_.front();
  // An empty optional means the callback has not run yet.
  if (!front.outcome->succeeded) return std::nullopt; // not mapped yet; try again next frame
  if (!*front.outcome->succeeded) {
    // Freeing the place lets later frames be captured again.
    pending_.pop_front();
    return fail("kan staging buffer niet mappen");
  }

  // The entry is taken off the queue before any further step, so even a failed range below frees
  // its place.
  PendingCapture done = std::move(pending_.front());
  pending_.pop_front();
  const StagedCopy& copy = done.copy;
  const std::size_t size = copy.staging_bytes;
  // The range covers the whole staging buffer, padding included, as unpad_rows_into expects.
  const auto* mapped = static_cast<const std::byte*>(wgpuBufferGetConstMappedRange(copy.buffer.get(), 0, size));
  if (mapped == nullptr) {
    wgpuBufferUnmap(copy.buffer.get());
    return fail("kan staging buffer niet mappen");
  }
  CapturedFrame frame;
  frame.pixels = std::move(done.pixels);
  if (copy.format == FrameFormat::Rgba8Srgb) {
    unpad_rows_into(std::span(mapped, size), copy.pitch, copy.size.height, frame.pixels);
  } else {
    // Laid out on the GPU exactly as the frame: one plain copy.
    std::memcpy(frame.pixels.data(), mapped, frame.pixels.size());
  }
  frame.width = copy.size.width;
  frame.height = copy.size.height;
  frame.format = copy.format;
  frame.rendered_at = done.submitted_at;
  // Unmapped only after the copy, because the mapped pointer is no longer valid once the buffer is
  // unmapped.
  wgpuBufferUnmap(copy.buffer.get());
  // The buffer returns to the pool only while its size is still the pooled size and the pool has
  // room. Otherwise it is released along with `done`.
  if (copy.staging_bytes == ready_bytes_ && ready_.size() < kMaxInFlight) ready_.push_back(std::move(done.copy.buffer));
  return frame;
}

} // namespace morvelle
