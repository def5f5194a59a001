#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace morvelle {

// What an MP4 file holds of video and sound, as far as its bytes are really there.
struct Mp4Video {
  // Length of the video samples that are complete in the file: for a fragmented file the samples
  // of every fragment up to the first one cut off by the end of the file; otherwise the length
  // its sample table gives, once the table's samples fit in the file.
  double seconds = 0.0;
  bool fragmented = false;
  // The same for the first sound track; none when the file has no sound track.
  std::optional<double> sound_seconds;
};

// Reads the box structure of `path` (headers and index boxes only, never the media data), in work
// and memory bounded by the file's size: a claim the file cannot hold (samples beyond its end,
// samples without bytes, offsets that wrap) ends the count there. None when the file cannot be
// read, is no MP4 or has no video track.
std::optional<Mp4Video> probe_mp4_video(const std::filesystem::path& path);

// A top-level box that the end of the file cuts through, as an encoder that stopped mid-write
// leaves it.
struct CutBox {
  std::uint64_t offset = 0; // of its header
  bool media_data = false;  // an 'mdat': readers play the samples that are there
};

// The box the end of `path` cuts through; none when the file ends with a whole box or cannot be
// read. A header cut short counts as a cut box of unknown type.
std::optional<CutBox> cut_box_at_end(const std::filesystem::path& path);

} // namespace morvelle
