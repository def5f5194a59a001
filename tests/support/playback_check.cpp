/*
 * Asks ffprobe which streams a file holds and how long each lasts. Then ffmpeg decodes the whole
 * file to the null muxer. Both answers, and the tools' own output, are gathered into one Playback
 * value.
 */
#include "support/playback_check.hpp"

#include <regex>
#include <sstream>

#include "support/child_run.hpp"

namespace morvelle::test {

namespace {

constexpr auto kToolTimeout = std::chrono::seconds(300);

double seconds_field(const std::string& line) {
  std::smatch m;
  // A line with no duration, or one without digits such as N/A, counts as 0 seconds, which
  // playable() treats as no usable video.
  if (!std::regex_search(line, m, std::regex("duration=([0-9.]+)"))) return 0.0;
  return std::stod(m[1]);
}

} // namespace

Playback check_playback(const std::filesystem::path& file) {
  Playback playback;
  const auto probe = run_child(
      "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "compact=p=0", file.string()},
      {}, kToolTimeout);
  playback.probed = probe.exit_code == 0;
  playback.report = "ffprobe: " + probe.out + probe.err;
  std::istringstream lines(probe.out);
  // When several streams of one kind are listed, the duration of the last one wins.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("codec_type=video") != std::string::npos) {
      playback.has_video = true;
      playback.video_seconds = seconds_field(line);
    } else if (line.find("codec_type=audio") != std::string::npos) {
      playback.has_audio = true;
      playback.audio_seconds = seconds_field(line);
    }
  }
  const auto decode = run_child(
      "ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"}, {}, kToolTimeout);
  playback.decoded = decode.exit_code == 0;
  playback.report += "ffmpeg decode (status " + std::to_string(decode.exit_code) + "): " + decode.err;
  return playback;
}

} // namespace morvelle::test
