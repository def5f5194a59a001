#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "recorder/sidecar.hpp"
#include "recorder/writer.hpp"

namespace morvelle {

// The sidecar of a recording that began at `started_at`, with what the writer has done so far.
RecordingSidecar sidecar_with_progress(RecordingSidecar sidecar, const WriterResult& so_far, Instant started_at);

// Keeps a running recording recoverable on the disk from a thread of its own, so the writer never
// waits for the disk: writes the sidecar at once, again at the first frame and every `interval`
// after, and syncs the growing files (video, sound) at the same pace. What cannot be written
// costs only the recovery after a crash; the recording goes on.
class ProgressKeeper final : public WriterProgress {
public:
  ProgressKeeper(std::filesystem::path sidecar_path, RecordingSidecar base, Instant started_at,
                 std::vector<std::filesystem::path> growing, Nanos interval);
  ~ProgressKeeper() override;
  ProgressKeeper(const ProgressKeeper&) = delete;
  ProgressKeeper& operator=(const ProgressKeeper&) = delete;

  // From the writer thread: notes the progress; never touches the disk.
  void frame_written(const WriterResult& so_far) override;
  // Writes the last progress noted and ends the thread.
  void stop();

private:
  void run();

  const std::filesystem::path sidecar_path_;
  const RecordingSidecar base_;
  const Instant started_at_;
  const std::vector<std::filesystem::path> growing_;
  const Nanos interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<RecordingSidecar> latest_; // guarded by mutex_
  bool first_frame_pending_ = false;       // guarded by mutex_
  bool seen_frame_ = false;                // guarded by mutex_
  bool stopping_ = false;                  // guarded by mutex_
  std::thread thread_;
};

} // namespace morvelle
