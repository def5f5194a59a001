/*
 * Runs ffprobe and ffmpeg as child processes and reads their text output. Stream facts come from
 * ffprobe's compact writer, loudness comes from the volumedetect filter's report on standard
 * error, and a single frame is decoded from a PNG written to a scratch directory. Empty numeric
 * fields become zero. A report line that cannot be found, a failed frame extraction or an image
 * that cannot be decoded all give nullopt.
 */
#include "media_probe.hpp"

#include <regex>
#include <span>
#include <sstream>

#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle::test {

namespace {

using namespace std::chrono_literals;

// "key=value|key=value" of ffprobe's compact writer.
std::string field(const std::string& line, const std::string& key) {
  std::smatch m;
  // The key must stand at the start of the line or right after a '|', so a key never matches the
  // tail of a longer one. For "codec_name=h264|width=1280" and the key "width" the result is
  // "1280".
  if (std::regex_search(line, m, std::regex("(^|\\|)" + key + "=([^|]*)"))) return m[2];
  return {};
}

// An empty field, which is what field gives for an absent key, becomes 0.
int to_int(const std::string& text) { return text.empty() ? 0 : std::stoi(text); }
double to_double(const std::string& text) {
  try {
    // A value that is not a number, such as the N/A that ffprobe prints for an unknown duration,
    // also becomes 0.0.
    return text.empty() ? 0.0 : std::stod(text);
  } catch (const std::exception&) {
    return 0.0;
  }
}

} // namespace

MediaInfo probe_media(const std::filesystem::path& file) {
  const auto result = run_child("ffprobe",
                                {"-v", "error", "-show_entries",
                                 "stream=codec_type,codec_name,width,height,duration,pix_fmt,color_space,color_range",
                                 "-of", "compact=p=0", file.string()},
                                {}, 60s);
  MediaInfo info;
  info.report = result.out + result.err;
  std::istringstream lines(result.out);
  // Each line describes one stream. Only the first video stream and the first audio stream are
  // kept, and any later ones are ignored.
  for (std::string line; std::getline(lines, line);) {
    StreamInfo stream{field(line, "codec_name"), to_int(field(line, "width")), to_int(field(line, "height")),
                      to_double(field(line, "duration")),
                      field(line, "pix_fmt") + " " + field(line, "color_space") + " " + field(line, "color_range")};
    const std::string type = field(line, "codec_type");
    if (type == "video" && !info.video) info.video = stream;
    if (type == "audio" && !info.audio) info.audio = stream;
  }
  return info;
}

std::optional<AudioLevels> measure_audio(const std::filesystem::path& file) {
  const auto result = run_child(
      "ffmpeg", {"-hide_banner", "-nostats", "-i", file.string(), "-vn", "-af", "volumedetect", "-f", "null", "-"}, {},
      120s);
  std::smatch max, mean;
  // Both levels must appear in the report, otherwise the result is nullopt.
  if (!std::regex_search(result.err, max, std::regex(R"(max_volume: (-?[0-9.]+|-inf) dB)")) ||
      !std::regex_search(result.err, mean, std::regex(R"(mean_volume: (-?[0-9.]+|-inf) dB)")))
    return std::nullopt;
  // Pure silence is reported as -inf. It is mapped to -200, the same floor that AudioLevels starts
  // with.
  const auto level = [](const std::string& text) { return text == "-inf" ? -200.0 : to_double(text); };
  return AudioLevels{level(max[1]), level(mean[1])};
}

std::optional<RgbaImage> video_frame(const std::filesystem::path& file, double seconds, int width, int height,
                                     const std::filesystem::path& scratch) {
  const auto png = scratch / "frame.png";
  // -y overwrites the frame.png left by an earlier call in the same scratch directory, and
  // -frames:v 1 stops after a single frame.
  const auto result = run_child("ffmpeg",
                                {"-hide_banner", "-loglevel", "error", "-y", "-ss", std::to_string(seconds), "-i",
                                 file.string(), "-frames:v", "1", "-vf",
                                 "scale=" + std::to_string(width) + ":" + std::to_string(height), png.string()},
                                {}, 120s);
  if (result.exit_code != 0) return std::nullopt;
  const std::string bytes = read_file(png);
  auto image = decode_rgba(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  // An unreadable or undecodable PNG gives nullopt, just as a failed ffmpeg run does.
  if (!image) return std::nullopt;
  return std::move(*image);
}

} // namespace morvelle::test
