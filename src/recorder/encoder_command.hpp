#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_format.hpp"

namespace morvelle {

// Which H.264 encoder of the encoder program a recording uses.
enum class VideoEncoder {
  Nvenc,    // NVIDIA's hardware encoder, h264_nvenc
  Software, // libx264, for machines where h264_nvenc cannot be opened
};

const char* video_encoder_name(VideoEncoder encoder);

// Rate-control values for one size class of recording.
struct BitrateTier {
  const char* bitrate;
  const char* maxrate;
  const char* bufsize;
  // By text: the same literal need not have one address across the program.
  bool operator==(const BitrateTier& other) const {
    return std::string_view(bitrate) == other.bitrate && std::string_view(maxrate) == other.maxrate &&
           std::string_view(bufsize) == other.bufsize;
  }
};

inline constexpr std::uint32_t kFullHdPixels = 1920u * 1080u;
inline constexpr std::uint32_t kUhdPixels = 3840u * 2160u;
inline constexpr BitrateTier kSmallTier{"35M", "55M", "110M"};
inline constexpr BitrateTier kFullHdTier{"50M", "80M", "160M"};
inline constexpr BitrateTier kUhdTier{"120M", "180M", "360M"};

// The tier for width x height pixels; a pixel count beyond 32 bits counts as the largest size.
BitrateTier bitrate_tier(std::uint32_t width, std::uint32_t height);

// A path as one argument of the encoder program (UTF-8 on Windows, the native bytes elsewhere).
std::string path_argument(const std::filesystem::path& path);

// At most this long between two keyframes of the intermediate video: what a dying encoder,
// program or machine can lose of it.
inline constexpr std::uint32_t kKeyframeIntervalSeconds = 2;

// Arguments (after the program) of the capture encoder: raw frames in the recording format
// (I420, BT.709 at limited range) of width x height at `fps` on standard input, H.264 tagged
// BT.709 into `video_path` as fragmented MP4.
std::vector<std::string> encoder_arguments(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                           const std::filesystem::path& video_path, VideoEncoder encoder);

// Arguments of a tiny test encode with `encoder`: one frame of the probe size in the recording
// format read from standard input, output discarded. Exit status 0 means the encoder can be opened.
inline constexpr std::uint32_t kProbeWidth = 256;
inline constexpr std::uint32_t kProbeHeight = 256;
std::vector<std::string> probe_arguments(VideoEncoder encoder);

} // namespace morvelle
