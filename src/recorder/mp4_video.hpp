#pragma once

#include <filesystem>
#include <optional>

namespace morvelle {

// What an MP4 file holds of video, as far as its bytes are really there.
struct Mp4Video {
  // Length of the video samples that are complete in the file: for a fragmented file the samples
  // of every fragment up to the first one cut off by the end of the file; otherwise the video
  // track's own duration.
  double seconds = 0.0;
  bool fragmented = false;
};

// Reads the box structure of `path` (headers and the small index boxes only, never the media
// data). None when the file cannot be read, is no MP4 or has no video track.
std::optional<Mp4Video> probe_mp4_video(const std::filesystem::path& path);

} // namespace morvelle
