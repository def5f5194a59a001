#pragma once

#include <cstdint>
#include <memory>

#include "audio/audio_shared.hpp"
#include "common/error.hpp"

namespace morvelle {

// A running platform loopback stream. Destroying it stops capture and joins the capture thread;
// no callback runs afterwards.
class CaptureStream {
public:
  virtual ~CaptureStream() = default;
};

struct OpenedStream {
  std::unique_ptr<CaptureStream> stream;
  std::shared_ptr<AudioShared> shared; // the stream holds a second handle
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Opens and starts loopback capture of the default output device (one implementation per
// platform). `now` is the clock of the analysis.
Result<OpenedStream> open_loopback_stream(const NowFn& now);

// Zero samples handed to the analysis while the device delivers nothing: the buffer size of one
// delivery, in frames.
inline constexpr std::size_t kSilenceChunkFrames = 1024;

} // namespace morvelle
