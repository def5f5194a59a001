#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/error.hpp"
#include "core/captured_frame.hpp"
#include "core/catalogue.hpp"
#include "render/song_render.hpp"

namespace morvelle {

// What the window asks of a render: the dropped song, drawn as the window draws now.
struct SongRenderOrder {
  std::filesystem::path song;
  PixelSize size;
  RenderLook look;
};

// A song being rendered beside the window. Its methods never wait for the render; the owner asks
// for its end once per frame. Destroying it cancels the render and waits until it has cleaned up.
class SongRenderJob {
public:
  virtual ~SongRenderJob() = default;
  // Where the finished video goes.
  virtual const std::filesystem::path& output() const = 0;
  // The size of its frames.
  virtual PixelSize size() const = 0;
  // The seed of its scenes, with which the render tool draws the same frames again.
  virtual std::uint64_t seed() const = 0;
  // Asks the render to stop; it removes what it wrote and then ends as cancelled.
  virtual void cancel() = 0;
  virtual RenderProgress progress() const = 0;
  // The newest frame drawn since the last call (as the encoder takes it), or none.
  virtual std::optional<CapturedFrame> take_frame() = 0;
  // How the render ended, once it has; each end is handed out once.
  virtual std::optional<Result<RenderEnd>> take_end() = 0;
};
using SongRenderStarter = std::function<Result<std::unique_ptr<SongRenderJob>>(const SongRenderOrder& order)>;

// The request for an order: a new file in `folder` named as the render tool names its default
// output, a new scene seed, `encoder_program` to decode, encode and join.
RenderRequest song_render_request(const SongRenderOrder& order, const std::filesystem::path& folder,
                                  const std::filesystem::path& encoder_program);

// What a render thread runs: the request to its end, following the hooks.
using SongRenderFn = std::function<Result<RenderEnd>(const RenderRequest& request, const RenderHooks& hooks)>;
// Runs `render` on a thread of its own.
std::unique_ptr<SongRenderJob> start_song_render_job(RenderRequest request, SongRenderFn render);

// The program's render of a dropped song: a thread with a GPU device of its own, the encoder a
// recording would use.
Result<std::unique_ptr<SongRenderJob>> start_song_render_thread(const SongRenderOrder& order,
                                                                const std::filesystem::path& folder,
                                                                const std::filesystem::path& encoder_program);

} // namespace morvelle
