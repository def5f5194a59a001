#pragma once

#include <filesystem>
#include <string>

namespace morvelle::test {

// What a player makes of a media file, asked of ffprobe and ffmpeg.
struct Playback {
  bool probed = false;  // ffprobe read it
  bool decoded = false; // every stream decoded to the null muxer, ending with status 0
  bool has_video = false;
  bool has_audio = false;
  double video_seconds = 0.0;
  double audio_seconds = 0.0;
  std::string report; // the tools' own output, for failure messages

  bool playable() const { return probed && decoded && has_video && video_seconds > 0.0; }
};

Playback check_playback(const std::filesystem::path& file);

} // namespace morvelle::test
