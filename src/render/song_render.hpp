#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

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
  FreeSpaceFn free_space = morvelle::free_space;
};

struct RenderProgress {
  std::uint64_t frames_done = 0;
  std::uint64_t frames_total = 0;
};

// What the caller follows of a render. Each may be empty.
struct RenderHooks {
  // After each frame handed to the encoder.
  std::function<void(const RenderProgress&)> progress;
  // Each frame as it goes to the encoder, with its number in the song.
  std::function<void(std::uint64_t frame, const CapturedFrame&)> frame_done;
  // Asked once per frame; true stops the render and removes what it wrote.
  std::function<bool()> cancelled;
};

enum class RenderEnd { Finished, Cancelled };

// Renders the request's song: decodes its sound, runs the analysis and the trip clock over it on
// the song's own clock, draws every frame of the range offscreen, encodes them as a recording
// does and joins them with the song's sound into `output`. On failure or cancellation nothing of
// it is left behind; the error is a Dutch line naming the song or the folder and the cause.
Result<RenderEnd> render_song(const GpuContext& gpu, const RenderRequest& request, const RenderHooks& hooks,
                              const VisualShaders& shaders = VisualShaders::embedded());

} // namespace morvelle
