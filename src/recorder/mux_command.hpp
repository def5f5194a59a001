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
  std::filesystem::path audio_path;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::filesystem::path final_path;
  std::optional<Nanos> audio_skip; // absent or not positive: the audio starts at its first sample
};

// Arguments (after the program) of the mux run.
std::vector<std::string> mux_arguments(const MuxInputs& inputs);

// Seconds with six decimals ("0.412345"), independent of the locale.
std::string seconds_argument(Nanos duration);

} // namespace morvelle
