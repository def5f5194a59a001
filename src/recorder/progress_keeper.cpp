/*
 * Builds a recording's sidecar from the writer's progress and keeps it, with the growing files
 * synced, on the disk from a thread of its own. The writer thread only stores the newest sidecar
 * under the mutex. The `run` loop takes it, writes it and syncs outside the lock, then sleeps for
 * the interval or until the first frame or `stop`. `stop` sets the flag, wakes the loop and joins
 * it after one last pass.
 */
#include "recorder/progress_keeper.hpp"

#include "platform/file_sync.hpp"

namespace morvelle {

// Example: frames starting 412 ms after `started_at` give a skip of 0.412 s. Frames starting
// earlier give 0, and no `video_zero` leaves the base's skip.
RecordingSidecar sidecar_with_progress(RecordingSidecar sidecar, const WriterResult& so_far, Instant started_at) {
  // The audio tap opened as the recording started; the video begins where its frames say.
  if (so_far.video_zero && *so_far.video_zero > started_at)
    sidecar.audio_skip = std::chrono::duration_cast<Nanos>(*so_far.video_zero - started_at);
  else if (so_far.video_zero)
    sidecar.audio_skip = Nanos(0);
  sidecar.frames_written = so_far.frames_written;
  sidecar.picture_length = written_span(so_far, sidecar.fps);
  return sidecar;
}

ProgressKeeper::ProgressKeeper(std::filesystem::path sidecar_path, RecordingSidecar base, Instant started_at,
                               std::vector<std::filesystem::path> growing, Nanos interval)
    : sidecar_path_(std::move(sidecar_path)), base_(base), started_at_(started_at), growing_(std::move(growing)),
      interval_(interval), latest_(base) {
  // Started only after every member is set, since `run` reads them at once.
  thread_ = std::thread([this] { run(); });
}

ProgressKeeper::~ProgressKeeper() { stop(); }

void ProgressKeeper::frame_written(const WriterResult& so_far) {
  // Built before locking, so the writer holds the mutex only for the assignment.
  const RecordingSidecar noted = sidecar_with_progress(base_, so_far, started_at_);
  std::lock_guard lock(mutex_);
  latest_ = noted;
  // Only the first frame cuts the wait short; later frames wait for the interval.
  if (!seen_frame_) {
    seen_frame_ = true;
    first_frame_pending_ = true;
    wake_.notify_one();
  }
}

void ProgressKeeper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void ProgressKeeper::run() {
  // Writes at least once, and once more after `stop` with the last progress noted.
  std::unique_lock lock(mutex_);
  for (;;) {
    // Emptied so an unchanged sidecar is not rewritten; the syncs still run on every pass.
    std::optional<RecordingSidecar> to_write = std::exchange(latest_, std::nullopt);
    first_frame_pending_ = false;
    // Read before unlocking: a `stop` that arrives during the write gets one more pass with the
    // newest progress.
    const bool last = stopping_;
    lock.unlock();
    if (to_write) (void)write_sidecar(sidecar_path_, *to_write);
    for (const auto& path : growing_)
      (void)platform::sync_file(path);
    lock.lock();
    if (last) return;
    // The predicate guards against spurious wakeups; a timeout simply starts another pass.
    wake_.wait_for(lock, interval_, [this] { return stopping_ || first_frame_pending_; });
  }
}

} // namespace morvelle
