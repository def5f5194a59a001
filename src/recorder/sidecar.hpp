#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace morvelle {

// What a recording notes beside its intermediate files while it runs, so that one cut short by a
// crash can still be muxed at the next start the way its own finish would have done it.
struct RecordingSidecar {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t fps = 0;
  // Known once the first frame reached the encoder: how much of the audio's start to skip.
  std::optional<Nanos> audio_skip;
  // The frames given to the encoder so far and the wall-clock time they stand for (more than
  // frames / fps when the writer fell behind).
  std::uint64_t frames_written = 0;
  Nanos picture_length{0};

  bool operator==(const RecordingSidecar&) const = default;
};

// How much the video must be stretched to last `picture_length`; none when it needs no stretch.
std::optional<double> sidecar_time_scale(const RecordingSidecar& sidecar);

// A note is a few lines; anything larger is not one of ours and is not read.
inline constexpr std::size_t kMaxSidecarBytes = 4096;

// One "key=value" line per field under a first line that names the format.
std::string format_sidecar(const RecordingSidecar& sidecar);
// Fails on a text that is not a sidecar, lacks the audio format or the frame rate, or holds a
// value no recording can have; unknown keys are ignored.
Result<RecordingSidecar> parse_sidecar(std::string_view text);

// Replaces the sidecar at `path` as a whole (written beside it, then renamed over it), so a crash
// never leaves half of one.
Status write_sidecar(const std::filesystem::path& path, const RecordingSidecar& sidecar);
Result<RecordingSidecar> read_sidecar(const std::filesystem::path& path);

} // namespace morvelle
