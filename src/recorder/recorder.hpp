#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "core/ports.hpp"
#include "platform/file_claim.hpp"
#include "platform/process.hpp"
#include "recorder/disk_space.hpp"
#include "recorder/encoder_command.hpp"
#include "recorder/finish_deadlines.hpp"
#include "recorder/frame_queue.hpp"
#include "recorder/recording_files.hpp"
#include "recorder/write_watch.hpp"
#include "recorder/writer.hpp"

namespace morvelle {

// Capacity asked for the pipe into the encoder: a FullHD frame then goes over in 8 writes
// instead of 127 with the usual 64 KiB (1 MiB is also the largest an unprivileged Linux process
// may ask for by default).
inline constexpr std::size_t kEncoderPipeSize = std::size_t{1} << 20;

// Everything a recording takes from its surroundings; `Recorder::start` without options finds
// them the way the program does.
struct RecorderOptions {
  std::filesystem::path encoder_path;
  std::filesystem::path recordings_dir;
  VideoEncoder video_encoder = VideoEncoder::Nvenc;
  std::string timestamp; // empty: the local time now
  NowFn now = real_now;  // the instant the recording, and so its audio, begins
  std::size_t pipe_size = kEncoderPipeSize;
  FreeSpaceFn free_space = morvelle::free_space;
  FinishDeadlines deadlines;
};

class ProgressKeeper;

// How the writer thread ended.
struct WriterOutcome {
  bool panicked = false; // the thread ended by an exception
  WriterResult result;
};

// One running recording: the encoder process fed by a paced writer thread, finished by a mux of
// the video with the raw audio file. Used from the event-loop thread only.
class Recorder final : public RecordingSession {
public:
  // Finds the encoder program and the recordings folder, decides once per run between h264_nvenc
  // and libx264, makes sure the folder has room for a start, names the files after the local
  // time, notes the recording in its sidecar and starts the encoder and the writer. Refuses,
  // before anything is started, a size that the recording format cannot hold.
  static Result<std::unique_ptr<Recorder>> start(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                 std::uint32_t sample_rate, std::uint16_t channels);
  static Result<std::unique_ptr<Recorder>> start(const RecorderOptions& options, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t fps, std::uint32_t sample_rate,
                                                 std::uint16_t channels);

  // Ends a recording that was not finished: the writer and the encoder are waited for within
  // their deadlines, and ended when they take longer.
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  const std::filesystem::path& final_path() const override { return files_.final_path; }
  const std::filesystem::path& audio_path() const override { return files_.audio_path; }
  const std::filesystem::path& video_path() const { return files_.video_path; }
  const std::filesystem::path& log_path() const { return files_.log_path; }
  const RecordingFiles& files() const { return files_; }
  Instant started_at() const { return started_at_; }
  // Frames waiting for the writer (at most kFrameQueueCapacity).
  std::size_t queued_frames() const;

  // Moves the frame's pixels into the queue without blocking; fails once the writer has ended or
  // has been stuck in one write to the encoder for the encoder's least deadline (it no longer
  // reads), and refuses a frame that is not in the recording format at the recording's size.
  Status push_frame(CapturedFrame&& frame) override;
  // Closes the queue, waits for the writer and the encoder, and muxes video and audio into the
  // final file (or keeps the video alone); tells why the recording ended early when the encoder
  // died, hung or the disk filled. A recording without a single frame leaves nothing behind.
  // Blocks until done, but never beyond the deadlines; tells the join's progress to `progress`
  // and writes what went wrong to stderr. Meant for a thread other than the event loop's.
  Result<RecordingOutcome> finish(FinishProgress progress) override;
  Result<RecordingOutcome> finish() { return finish({}); }
  // How the writer ended; present once `finish` has waited for it.
  const std::optional<WriterOutcome>& writer_outcome() const { return writer_outcome_value_; }

private:
  Recorder() = default;
  // Closes the queue and waits for the writer and then the encoder within their deadlines, ending
  // the encoder when either runs out (a blocked writer's write then fails). True when it had to.
  bool stop_writer_and_encoder();
  void remove_every_file() const;

  std::filesystem::path encoder_path_;
  RecordingFiles files_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  Instant started_at_{};
  std::uint32_t fps_ = 0;
  PixelSize frame_size_;
  VideoEncoder video_encoder_ = VideoEncoder::Nvenc;
  FinishDeadlines deadlines_;
  std::filesystem::path folder_;
  std::uint64_t space_needed_ = 0;
  FreeSpaceFn free_space_;
  platform::FileClaim claim_;
  platform::ChildProcess encoder_;
  platform::PipeCancel pipe_cancel_;
  std::unique_ptr<ProgressKeeper> keeper_;
  std::optional<FrameSender> sender_;
  WriteWatch write_watch_;
  std::thread writer_;
  std::future<WriterOutcome> writer_outcome_;
  std::optional<WriterOutcome> writer_outcome_value_;
};

// `Recorder::start` as the application's recorder starter.
Result<std::unique_ptr<RecordingSession>> start_recording_session(std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t fps, std::uint32_t sample_rate,
                                                                  std::uint16_t channels);

} // namespace morvelle
