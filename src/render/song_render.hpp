#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "common/error.hpp"
#include "core/captured_frame.hpp"
#include "core/catalogue.hpp"
#include "core/scene_generator.hpp"
#include "recorder/disk_space.hpp"
#include "recorder/encoder_command.hpp"
#include "render/song_timeline.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/offscreen_renderer.hpp"

namespace morvelle {

// One song file to render into one video.
struct RenderRequest {
  std::filesystem::path song;
  std::filesystem::path output; // the finished MP4; its folder must exist
  std::filesystem::path ffmpeg; // the encoder program, which also decodes and joins
  VideoEncoder encoder = VideoEncoder::Software;
  PixelSize size;
  RenderLook look;
  SceneSeed seed;
  std::optional<double> from; // seconds into the song
  std::optional<double> to;
  bool overwrite = false; // an existing output file may be replaced
  bool intro = false;     // open with the program's start-up logo
  FreeSpaceFn free_space = morvelle::free_space;
};

// What a render is busy with: unpacking the song's sound, running the analysis and the dive up
// to a part's first frame without drawing, or drawing.
enum class RenderStage { Decoding, CatchingUp, Drawing };

struct RenderProgress {
  std::uint64_t frames_done = 0;
  std::uint64_t frames_total = 0; // of the stage; none while decoding
  RenderStage stage = RenderStage::Drawing;
};

// What the caller follows of a render. Each may be empty.
struct RenderHooks {
  // While decoding (a few times a second), after each frame run up to a part's start and after
  // each frame handed to the encoder.
  std::function<void(const RenderProgress&)> progress;
  // Each frame as it goes to the encoder, with its number in the song.
  std::function<void(std::uint64_t frame, const CapturedFrame&)> frame_done;
  // Asked once per frame, also while catching up, and while decoding; true stops the render and
  // removes what it wrote.
  std::function<bool()> cancelled;
};

enum class RenderEnd { Finished, Cancelled };

// Renders the request's song: decodes its sound, runs the analysis and the trip clock over it on
// the song's own clock, draws every frame of the range offscreen, encodes them as a recording
// does and joins them with the song's sound into `output`. On failure or cancellation nothing of
// it is left behind; the error is a Dutch line naming the song or the folder and the cause.
// Refuses, before anything is decoded, an output that is the song, a folder or an existing file
// (without `overwrite`), and a song that cannot be read; also removes what earlier renders into
// the output's folder left behind.
Result<RenderEnd> render_song(const GpuContext& gpu, const RenderRequest& request, const RenderHooks& hooks,
                              const VisualShaders& shaders = VisualShaders::embedded());

// Parts of one song rendered apart with the same seed, joined into `output` as its whole render:
// their videos by stream copy, the song's sound added once, as the whole render carries it.
struct PartsJoinRequest {
  std::filesystem::path song;
  std::vector<std::filesystem::path> parts; // in order
  std::filesystem::path output;
  std::filesystem::path ffmpeg;
  bool overwrite = false;
  FreeSpaceFn free_space = morvelle::free_space;
};
Result<RenderEnd> join_song_parts(const PartsJoinRequest& request, const std::function<bool()>& cancelled);

// Bytes a render of `seconds` of a song, `range_seconds` of it drawn at `size`, needs at most on
// the output's disk: the decoded sound, the video at its tier's peak rate, and the join's copy.
struct RenderSpace {
  std::uint64_t sound = 0;
  std::uint64_t video = 0;
  std::uint64_t join = 0;
  std::uint64_t total() const { return sound + video + join; }
};
RenderSpace render_space_needed(double song_seconds, double range_seconds, PixelSize size);
// Fails with the figures when `available` is below what `needed` adds up to.
Status check_render_space(const std::filesystem::path& folder, std::optional<std::uint64_t> available,
                          const RenderSpace& needed);

} // namespace morvelle
