#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace morvelle {

// The frames a render draws: [first, end) of the song's frames.
struct FrameRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool whole = true; // the song from its start to its end
  std::uint64_t count() const { return end - first; }
};

// The stretch between `from` and `to` (seconds; absent: the song's start, its end) of a song of
// `total_frames`; fails, in Dutch, when it is empty or starts past the end.
Result<FrameRange> frame_range(std::uint64_t total_frames, std::optional<double> from, std::optional<double> to);

// The inputs of the join of the rendered video with the song's own sound.
struct JoinInputs {
  std::filesystem::path video_path;
  std::filesystem::path song_path;
  FrameRange range;
  bool copy_sound = false; // the song's sound is AAC and is taken as it is
  std::filesystem::path output_path;
};

// Arguments (after the program) of the join: the video as it is, the song's sound over the same
// stretch, into one fast-start MP4. A stream copy cannot be cut exactly, so a part of a song is
// always encoded anew.
std::vector<std::string> join_arguments(const JoinInputs& in);

// The render's own files, named after its output: beside it the intermediate video, the decoded
// sound and the join's output until it is complete; in `log_folder` ffmpeg's messages, which must
// still be written when the output's disk is full, since they tell that it is.
struct RenderFiles {
  std::filesystem::path output;
  std::filesystem::path video;
  std::filesystem::path sound;
  std::filesystem::path decode_log;
  std::filesystem::path encode_log;
  std::filesystem::path join_log;
  std::filesystem::path partial;
};
RenderFiles render_files(const std::filesystem::path& output, const std::filesystem::path& log_folder);

// The default output: "morvelle_<timestamp>_<song file stem>.mp4" in `folder`; `number` 2 and up
// add "_2", "_3", ... for a render of the same song started within the same second.
std::filesystem::path default_render_output(const std::filesystem::path& folder, const std::string& timestamp,
                                            const std::filesystem::path& song, unsigned number = 1);

} // namespace morvelle
