#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"

namespace morvelle {

// Inputs of the final mux: the encoded video, the raw f32le audio and how much of the audio's
// start to skip so that the first picture and its sound line up.
struct MuxInputs {
  std::filesystem::path video_path;
  std::filesystem::path audio_path; // empty: the video alone is written anew
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::filesystem::path output_path;
  std::optional<Nanos> audio_skip; // absent or not positive: the audio starts at its first sample
  // Stretch of the video's timestamps when the writer fell behind the wall clock (see
  // `video_time_scale`); absent: the video is taken as encoded.
  std::optional<double> video_time_scale;
  // How much of the audio (after the skip) to keep: the picture's length. The frames rendered in
  // the last moments before the stop never come back from the GPU, so the sound would otherwise
  // run on past the picture by that latency. Absent: all of it.
  std::optional<Nanos> audio_length;
};

// Arguments (after the program) of the mux run: video and sound into one fast-start MP4, or
// without audio the video alone, so that it too is stretched when needed and ends up as an
// ordinary fast-start file.
std::vector<std::string> mux_arguments(const MuxInputs& inputs);

// Seconds with six decimals ("0.412345"), independent of the locale.
std::string seconds_argument(Nanos duration);

// A factor with six decimals ("1.250000"), independent of the locale.
std::string factor_argument(double factor);

} // namespace morvelle
