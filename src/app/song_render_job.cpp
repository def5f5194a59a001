/*
 * Runs a song render on a thread of its own while the window thread polls it each frame. Cancel
 * and progress go through atomics. The newest frame and the end result sit under one mutex: the
 * render thread writes them, and take_frame and take_end hand them out. Destroying the job cancels
 * the render and joins the thread.
 */
#include "app/song_render_job.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "common/local_time.hpp"
#include "common/path_text.hpp"
#include "core/scene_generator.hpp"
#include "recorder/recording_files.hpp"
#include "render/render_plan.hpp"

namespace morvelle {

namespace {

// A name no file has yet: a second render of the same song within the same second gets a number.
std::filesystem::path unused_output(const std::filesystem::path& folder, const std::filesystem::path& song) {
  // Taken once, so every numbered candidate shares the same timestamp.
  const std::string timestamp = format_local_now(kTimestampPattern);
  // Counts up from 1 until a name is free. A path whose existence check fails counts as free,
  // because exists with an error code then returns false.
  for (unsigned number = 1;; ++number) {
    auto path = default_render_output(folder, timestamp, song, number);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return path;
  }
}

class SongRenderThread final : public SongRenderJob {
public:
  SongRenderThread(RenderRequest request, SongRenderFn render)
      : request_(std::move(request)), render_(std::move(render)) {
    // Started in the body, after every member is initialised.
    thread_ = std::thread([this] { run(); });
  }
  // Blocks until the render function returns after seeing the cancel.
  ~SongRenderThread() override {
    cancel();
    thread_.join();
  }
  SongRenderThread(const SongRenderThread&) = delete;
  SongRenderThread& operator=(const SongRenderThread&) = delete;

  const std::filesystem::path& output() const override { return request_.output; }
  PixelSize size() const override { return request_.size; }
  std::uint64_t seed() const override { return request_.seed.rng_state; }
  void cancel() override { cancelled_.store(true); }
  RenderProgress progress() const override { return {done_.load(), total_.load()}; }

  // fresh_ marks a frame not yet taken; a second call with no new frame in between returns none.
  std::optional<CapturedFrame> take_frame() override {
    std::lock_guard lock(mutex_);
    if (!fresh_) return std::nullopt;
    fresh_ = false;
    // Moved out, not copied: the render thread waits for this lock.
    return std::exchange(latest_, {});
  }

  // The exchange empties end_, so each end is handed out once.
  std::optional<Result<RenderEnd>> take_end() override {
    std::lock_guard lock(mutex_);
    return std::exchange(end_, std::nullopt);
  }

private:
  void run() {
    // Replaced by whatever render returns. Only a std::exception is caught, and it becomes an
    // error naming the song.
    Result<RenderEnd> end = RenderEnd::Cancelled;
    try {
      end = render();
    } catch (const std::exception& fault) {
      end = fail(Error("render van " + path_utf8(request_.song) + " mislukt").with_cause(fault.what()));
    }
    // Stored under the lock, where take_end reads it.
    std::lock_guard lock(mutex_);
    end_ = std::move(end);
  }

  Result<RenderEnd> render() {
    RenderHooks hooks;
    // Progress from stages before Drawing is ignored, so the counts stay 0 until drawing starts.
    hooks.progress = [this](const RenderProgress& p) {
      // The window shows the drawing; until it starts, nothing is done yet.
      if (p.stage != RenderStage::Drawing) return;
      total_.store(p.frames_total);
      done_.store(p.frames_done);
    };
    hooks.frame_done = [this](std::uint64_t, const CapturedFrame& frame) { keep(frame); };
    // render_ polls this hook to learn of a cancel.
    hooks.cancelled = [this] { return cancelled_.load(); };
    return render_(request_, hooks);
  }

  // Keeps a copy of the newest frame, in the buffer of the one before when that was not taken.
  void keep(const CapturedFrame& frame) {
    std::lock_guard lock(mutex_);
    // assign reuses latest_'s buffer when the previous frame was never taken; after take_frame,
    // latest_ is empty and a new buffer is made.
    latest_.pixels.assign(frame.pixels.begin(), frame.pixels.end());
    latest_.width = frame.width;
    latest_.height = frame.height;
    latest_.format = frame.format;
    latest_.rendered_at = frame.rendered_at;
    fresh_ = true;
  }

  RenderRequest request_;
  SongRenderFn render_;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::mutex mutex_;
  CapturedFrame latest_;
  bool fresh_ = false;
  std::optional<Result<RenderEnd>> end_;
  // Last: it runs over everything above.
  std::thread thread_;
};

} // namespace

// Each call picks a fresh output name and a new seed from the wall clock, with the scene derived
// from that seed.
RenderRequest song_render_request(const SongRenderOrder& order, const std::filesystem::path& folder,
                                  const std::filesystem::path& encoder_program) {
  RenderRequest request;
  request.song = order.song;
  request.output = unused_output(folder, order.song);
  request.ffmpeg = encoder_program;
  request.size = order.size;
  request.look = order.look;
  const std::uint64_t seed = seed_scene_generator(read_wall_time()).rng_state;
  request.seed = SceneSeed{seed, scene_of(seed)};
  return request;
}

std::unique_ptr<SongRenderJob> start_song_render_job(RenderRequest request, SongRenderFn render) {
  return std::make_unique<SongRenderThread>(std::move(request), std::move(render));
}

} // namespace morvelle
