#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "renderer/logo_texture.hpp"

namespace morvelle::test {

// One stream of a media file as ffprobe reports it.
struct StreamInfo {
  std::string codec;
  int width = 0;
  int height = 0;
  double duration = 0.0; // seconds
  std::string colours;   // video: "pix_fmt color_space color_range"
};

struct MediaInfo {
  std::optional<StreamInfo> video;
  std::optional<StreamInfo> audio;
  std::string report; // ffprobe's own output, for failure messages
};

// The first video and audio stream of `file`.
MediaInfo probe_media(const std::filesystem::path& file);

// Loudest and mean level of the audio in dB full scale, as ffmpeg's volumedetect measures them.
struct AudioLevels {
  double max_db = -200.0;
  double mean_db = -200.0;
};
std::optional<AudioLevels> measure_audio(const std::filesystem::path& file);

// The video frame at `seconds`, scaled to width x height, decoded to RGBA.
std::optional<RgbaImage> video_frame(const std::filesystem::path& file, double seconds, int width, int height,
                                     const std::filesystem::path& scratch);

} // namespace morvelle::test
