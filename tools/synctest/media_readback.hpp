#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.hpp"

namespace morvelle::synctest {

// A finished recording decoded again, on the file's own time line (seconds).
struct DecodedRecording {
  std::vector<double> frame_times; // each video frame's presentation time
  std::vector<double> frame_means; // each video frame's mean luma, 0 to 255
  double audio_start = 0.0;        // the time of the first audio sample
  std::uint32_t sample_rate = 0;
  std::vector<float> audio; // the audio track mixed down to one channel
};

// Decodes `file` with the encoder program `ffmpeg` and the ffprobe beside it (or on the search
// path), through raw files in `scratch`. The video must be width x height.
Result<DecodedRecording> decode_recording(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                          std::uint32_t width, std::uint32_t height, std::uint32_t sample_rate,
                                          const std::filesystem::path& scratch);

} // namespace morvelle::synctest
