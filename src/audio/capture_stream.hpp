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

// A capture that runs, or keeps trying to: its shape and state are in `shared` once known.
struct OpenedStream {
  std::unique_ptr<CaptureStream> stream;
  std::shared_ptr<AudioShared> shared; // the stream holds a second handle
  // The shape when the stream opened at once; otherwise `shared` learns it later.
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Opens and starts loopback capture of the default output device (one implementation per
// platform). Where the platform's capture can wait for a device (PulseAudio), a first open that
// fails is no error: the capture tries again every kCaptureRetryInterval and the shared status
// says why it does not run. `now` is the clock of the analysis.
Result<OpenedStream> open_loopback_stream(const NowFn& now);

// How often a capture that could not open, or lost its stream or sound server, tries again.
inline constexpr Nanos kCaptureRetryInterval{2'000'000'000};

// Devices with more channels than a recording can carry are mixed down to stereo at capture.
inline constexpr std::uint16_t kMaxCaptureChannels = 8;
inline constexpr std::uint16_t kDownmixChannels = 2;

// Zero samples handed to the analysis while the device delivers nothing: the buffer size of one
// delivery, in frames.
inline constexpr std::size_t kSilenceChunkFrames = 1024;

} // namespace morvelle
