#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "core/catalogue.hpp"
#include "recorder/encoder_command.hpp"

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

// Arguments of the render's video encoder: a recording's, but the software encoder on one thread.
// With frame threads its rate control plans each frame's size from the frames other threads are
// still encoding, so the video would depend on how the threads were scheduled.
std::vector<std::string> render_encoder_arguments(PixelSize size, const std::filesystem::path& video_path,
                                                  VideoEncoder encoder);

// The inputs of the join of the rendered video with the song's sound.
struct JoinInputs {
  std::filesystem::path video_path;
  // The song as the analysis heard it (raw f32 at the render's rate and channels): its first value
  // is frame 0's instant, whenever the source's sound starts against its other streams.
  std::filesystem::path sound_path;
  FrameRange range;
  std::filesystem::path output_path;
};

// Arguments (after the program) of the join: the video as it is, the range's stretch of the
// decoded sound cut at exact sample offsets and encoded as AAC, into one fast-start MP4.
std::vector<std::string> join_arguments(const JoinInputs& in);

// Arguments of the join of parts rendered apart: their videos, listed in `list_path` as the concat
// reader takes them, by stream copy, and the whole song's decoded sound once, so that no joint
// carries an encoder's lead-in or padding.
std::vector<std::string> parts_join_arguments(const std::filesystem::path& list_path,
                                              const std::filesystem::path& sound_path,
                                              const std::filesystem::path& output_path);
// The concat reader's list of `parts`, in order.
std::string parts_list(const std::vector<std::filesystem::path>& parts);

// The render's own files, named after its output: beside it the intermediate video, the decoded
// sound and the join's output until it is complete; in `log_folder` ffmpeg's messages, which must
// still be written when the output's disk is full, since they tell that it is.
struct RenderFiles {
  std::filesystem::path output;
  std::filesystem::path lock; // held while the render runs: see leftovers.hpp
  std::filesystem::path video;
  std::filesystem::path sound;
  std::filesystem::path decode_log;
  std::filesystem::path encode_log;
  std::filesystem::path join_log;
  std::filesystem::path partial;
  std::filesystem::path parts_list; // the concat reader's list when parts are joined
};
inline constexpr const char* kRenderLockSuffix = ".render.lock";
RenderFiles render_files(const std::filesystem::path& output, const std::filesystem::path& log_folder);

// The default output: "morvelle_<timestamp>_<song file stem>.mp4" in `folder`; `number` 2 and up
// add "_2", "_3", ... for a render of the same song started within the same second.
std::filesystem::path default_render_output(const std::filesystem::path& folder, const std::string& timestamp,
                                            const std::filesystem::path& song, unsigned number = 1);

} // namespace morvelle
