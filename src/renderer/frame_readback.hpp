#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "core/captured_frame.hpp"
#include "core/catalogue.hpp"
#include "renderer/gpu_handle.hpp"

namespace morvelle {

// Texture-to-buffer copies need rows at multiples of this many bytes.
inline constexpr std::uint32_t kCopyRowAlignment = 256;
inline constexpr std::uint32_t kBytesPerPixel = 4;

struct RowPitch {
  std::uint32_t unpadded = 0; // width x 4
  std::uint32_t padded = 0;   // rounded up to the copy row alignment
};
RowPitch row_pitch(std::uint32_t width);

// The one CPU copy of a read-back: `height` rows of `pitch.unpadded` bytes, `pitch.padded` apart in
// `mapped`, into a buffer allocated once at its final size.
std::vector<std::byte> unpad_rows(std::span<const std::byte> mapped, RowPitch pitch, std::uint32_t height);
// The same into `pixels`, which holds `pitch.unpadded * height` bytes.
void unpad_rows_into(std::span<const std::byte> mapped, RowPitch pitch, std::uint32_t height,
                     std::span<std::byte> pixels);

// The memory of one read-back frame, or an error when there is not enough.
Result<std::vector<std::byte>> allocate_frame_memory(std::size_t bytes);

// A copy of a frame recorded into this frame's encoder, not yet submitted.
struct StagedCopy {
  BufferHandle buffer;
  PixelSize size;
  FrameFormat format = FrameFormat::Rgba8Srgb;
  RowPitch pitch;                  // RGBA: the rows' pitch in the staging buffer
  std::uint64_t staging_bytes = 0; // the staging buffer's size
};

// Frames being read back from the GPU, oldest first; at most two at a time. Event-loop thread only;
// nothing here ever waits for the GPU.
class CaptureQueue {
public:
  static constexpr std::size_t kMaxInFlight = 2;

  CaptureQueue() = default;
  CaptureQueue(const CaptureQueue&) = delete;
  CaptureQueue& operator=(const CaptureQueue&) = delete;
  CaptureQueue(CaptureQueue&&) noexcept = default;
  CaptureQueue& operator=(CaptureQueue&&) noexcept = default;

  // Records a copy of `texture` (RGBA8 of `size`) into a staging buffer, rows padded to
  // the copy alignment; nothing when two read-backs are already in flight.
  std::optional<StagedCopy> record_rgba_copy(WGPUDevice device, WGPUCommandEncoder encoder, WGPUTexture texture,
                                             PixelSize size);
  // Records a copy of an I420 frame of `size` from `planes`, already laid out as the frame, into
  // a staging buffer; nothing when two read-backs are already in flight.
  std::optional<StagedCopy> record_i420_copy(WGPUDevice device, WGPUCommandEncoder encoder, WGPUBuffer planes,
                                             PixelSize size);
  // Keeps as many staging buffers of `bytes` ready as can be in flight, and hands them back out
  // after each read-back: a recording's copies then make no buffers of their own.
  void keep_staging_ready(WGPUDevice device, std::uint64_t bytes);
  // After the copy's submission: takes the frame's memory, then requests the mapping and queues the
  // read-back. Without the memory the copy is dropped and nothing is mapped.
  Status start_mapping(StagedCopy copy, Instant submitted_at);
  // The oldest read-back if its mapping has finished; call after a non-blocking device poll. A
  // failed mapping is reported once and its place is freed.
  Result<std::optional<CapturedFrame>> collect();

  std::size_t in_flight() const { return pending_.size(); }

private:
  // The outcome of one mapping; the callback's end of a one-message channel.
  struct MapOutcome {
    std::optional<bool> succeeded;
  };
  struct PendingCapture {
    std::shared_ptr<MapOutcome> outcome;
    StagedCopy copy;
    Instant submitted_at;
    std::vector<std::byte> pixels; // the frame's memory, taken before the mapping
  };
  // A ready staging buffer of `bytes`, or a new one.
  BufferHandle staging_buffer(WGPUDevice device, std::uint64_t bytes);

  std::deque<PendingCapture> pending_;
  std::vector<BufferHandle> ready_;
  std::uint64_t ready_bytes_ = 0;
};

} // namespace morvelle
