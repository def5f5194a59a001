#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"
#include "platform/process.hpp"

namespace morvelle {

// How the two halves of the video side ended.
struct VideoSideEnd {
  bool writer_failed = false; // a write to the encoder failed, or the writer thread ended by a fault
  bool writer_panicked = false;
  Result<platform::ExitStatus> encoder = platform::ExitStatus{true, 0, 0};
  // The recordings folder had less room left than a recording needs to start.
  bool disk_full = false;
  // The encoder did not finish within its deadline and was ended.
  bool encoder_hung = false;
};

inline constexpr const char* kEncoderHung = "video-encoder reageert niet meer";

// Why the recording ended before it was stopped, in a few Dutch words; none when the writer fed
// the encoder to the end and the encoder finished cleanly. A disk without room names the disk,
// even though what the program sees is the encoder giving up.
std::optional<std::string> recording_fault(const VideoSideEnd& end);

} // namespace morvelle
