#include "recorder/encoder_command.hpp"
#include "common/path_text.hpp"

#include <algorithm>
#include <limits>

namespace morvelle {

namespace {

// Both encoders aim at visually lossless output: NVENC's constant-quality 16 and the same
// constant rate factor for x264, each capped by the tier's peak rate and buffer.
constexpr const char* kNvencQuality = "16";
constexpr const char* kSoftwareQuality = "16";
// Only x264's fastest preset keeps up with 60 FullHD frames per second on two cores (measured:
// about 75 against 52 for the next one); at this rate factor what it gives up is mostly file size,
// which the caps bound.
constexpr const char* kSoftwarePreset = "ultrafast";
// Raw frames the encoder reads ahead of its work. A few keep it busy; thousands would let an
// encoder slower than the frame rate swallow gigabytes of input instead of making the writer wait
// (and would all be lost when it dies).
constexpr const char* kInputQueueFrames = "16";

// The frames arrive as the GPU converted them (I420, BT.709, limited range). Tagging the raw input
// with its colours lets the encoder take it as it is, with no scaler in between, and carries the
// tags into the file so that players decode with the matrix it was encoded with.
void append_input(std::vector<std::string>& args, std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  static_assert(kRecordingFormat == FrameFormat::I420, "the raw input names the recording format");
  args.insert(args.end(), {"-hide_banner", "-loglevel", "warning", "-nostdin", "-y", "-thread_queue_size",
                           kInputQueueFrames, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                           std::to_string(width) + "x" + std::to_string(height), "-framerate", std::to_string(fps)});
  args.insert(args.end(),
              {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"});
  args.insert(args.end(), {"-i", "-", "-an"});
}

void append_codec(std::vector<std::string>& args, const BitrateTier& tier, VideoEncoder encoder) {
  if (encoder == VideoEncoder::Nvenc) {
    args.insert(args.end(), {"-c:v",         "h264_nvenc", "-preset",      "p7",          "-tune",       "hq",
                             "-rc",          "vbr",        "-cq",          kNvencQuality, "-b:v",        tier.bitrate,
                             "-maxrate",     tier.maxrate, "-bufsize",     tier.bufsize,  "-spatial-aq", "1",
                             "-temporal-aq", "1",          "-aq-strength", "10"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", kSoftwarePreset, "-crf", kSoftwareQuality, "-maxrate",
                             tier.maxrate, "-bufsize", tier.bufsize});
  }
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
}

// The intermediate must stay playable however the encoder ends: a fragment behind an empty moov
// at every keyframe, each written out as soon as it is complete. A moov at the front would make
// the encoder rewrite the whole file when it ends; the mux writes the final file that way.
void append_fragmented_output(std::vector<std::string>& args, std::uint32_t fps) {
  const std::uint32_t keyframe_interval = std::max<std::uint32_t>(fps, 1) * kKeyframeIntervalSeconds;
  args.insert(args.end(), {"-g", std::to_string(keyframe_interval), "-movflags",
                           "+frag_keyframe+empty_moov+default_base_moof", "-flush_packets", "1"});
}

} // namespace

const char* video_encoder_name(VideoEncoder encoder) {
  return encoder == VideoEncoder::Nvenc ? "h264_nvenc" : "libx264";
}

BitrateTier bitrate_tier(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > std::numeric_limits<std::uint32_t>::max() || pixels >= kUhdPixels) return kUhdTier;
  if (pixels >= kFullHdPixels) return kFullHdTier;
  return kSmallTier;
}

std::string path_argument(const std::filesystem::path& path) { return path_utf8(path); }

std::vector<std::string> encoder_arguments(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                           const std::filesystem::path& video_path, VideoEncoder encoder) {
  std::vector<std::string> args;
  append_input(args, width, height, fps);
  append_codec(args, bitrate_tier(width, height), encoder);
  append_fragmented_output(args, fps);
  args.push_back(path_argument(video_path));
  return args;
}

std::vector<std::string> probe_arguments(VideoEncoder encoder) {
  constexpr std::uint32_t kProbeFps = 60;
  std::vector<std::string> args;
  append_input(args, kProbeWidth, kProbeHeight, kProbeFps);
  append_codec(args, bitrate_tier(kProbeWidth, kProbeHeight), encoder);
  args.insert(args.end(), {"-frames:v", "1", "-f", "null", "-"});
  return args;
}

} // namespace morvelle
