#include "recorder/recorder.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/local_time.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/encoder_discovery.hpp"
#include "recorder/final_file.hpp"
#include "recorder/progress_keeper.hpp"
#include "recorder/recorder_messages.hpp"
#include "recorder/recording_fault.hpp"
#include "recorder/sidecar.hpp"

namespace morvelle {

namespace {

namespace text = recorder_text;

// How often the writer brings the sidecar up to date: once per keyframe interval, as often as
// the video itself grows by a playable piece.
constexpr auto kSidecarRefresh = std::chrono::seconds(kKeyframeIntervalSeconds);

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

struct ChildEnd {
  Result<platform::ExitStatus> status = platform::ExitStatus{};
  bool ended_by_us = false;
};

// Waits for `child` at most `deadline`, and ends it when it takes longer.
ChildEnd wait_or_end(platform::ChildProcess& child, Nanos deadline) {
  auto ended = child.wait_for(std::chrono::ceil<std::chrono::milliseconds>(deadline));
  if (!ended) return {fail(ended.error())};
  if (*ended) return {**ended};
  child.kill();
  return {child.wait(), true};
}

// Frames the encoder had not yet written out when its input ended: what the writer gave it less
// the whole fragments in its file.
std::uint64_t encoder_backlog(const WriterResult& written, const std::filesystem::path& video, std::uint32_t fps) {
  if (written.frames_written == 0) return 0;
  const double seconds = playable_video_seconds(video);
  const auto in_file = static_cast<std::uint64_t>(std::max(0.0, seconds * fps));
  return written.frames_written > in_file ? written.frames_written - in_file : 0;
}

// How often the pipe's cancel is given again while a killed encoder's writer has not ended (on
// Windows a write that began just after a cancel needs another).
constexpr auto kCancelRepeat = std::chrono::milliseconds(50);

// Ends the encoder, everything it started and a writer stuck in a write to it (its pipe's reader
// may outlive the encoder, or never read again).
void end_encoder_and_writer(platform::ChildProcess& encoder, platform::PipeCancel& cancel,
                            const std::future<WriterOutcome>& writer) {
  encoder.kill();
  while (writer.valid() && writer.wait_for(kCancelRepeat) == std::future_status::timeout)
    cancel.cancel();
}

bool folder_exists(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

} // namespace

Result<std::unique_ptr<Recorder>> Recorder::start(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                                  std::uint32_t sample_rate, std::uint16_t channels) {
  auto encoder = find_encoder();
  if (!encoder) return fail(encoder.error());
  auto folder = recordings_dir();
  if (!folder) return fail(folder.error());
  RecorderOptions options;
  options.encoder_path = *encoder;
  options.recordings_dir = *folder;
  options.video_encoder = program_encoder_choice().choose(*encoder);
  return start(options, width, height, fps, sample_rate, channels);
}

Result<std::unique_ptr<Recorder>> Recorder::start(const RecorderOptions& options, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t fps, std::uint32_t sample_rate,
                                                  std::uint16_t channels) {
  // A size the frames cannot be converted at would give a corrupt stream; refuse it up front.
  if (auto supported = check_frame_size(kRecordingFormat, {width, height}); !supported) return fail(supported.error());
  // A dead encoder must show up as a failed write, not end the program.
  platform::ignore_broken_pipe_signal();

  const std::uint64_t needed = recording_space_needed(width, height, sample_rate, channels);
  const FreeSpaceFn free_space_of = options.free_space ? options.free_space : FreeSpaceFn(free_space);
  if (auto room = check_free_space(options.recordings_dir, free_space_of(options.recordings_dir), needed); !room)
    return fail(room.error());

  const std::string ts = options.timestamp.empty() ? format_local_now(kTimestampPattern) : options.timestamp;
  std::unique_ptr<Recorder> recorder(new Recorder());
  recorder->encoder_path_ = options.encoder_path;
  recorder->files_ = claim_recording_files(options.recordings_dir, ts);
  recorder->sample_rate_ = sample_rate;
  recorder->channels_ = channels;
  recorder->fps_ = fps;
  recorder->frame_size_ = PixelSize{width, height};
  recorder->video_encoder_ = options.video_encoder;
  recorder->deadlines_ = options.deadlines;
  recorder->folder_ = options.recordings_dir;
  recorder->space_needed_ = needed;
  recorder->free_space_ = free_space_of;
  // A start that fails leaves nothing: the video file the names were claimed with goes (the lock
  // file goes with the recorder's claim).
  const auto refuse = [&](Error why) -> Result<std::unique_ptr<Recorder>> {
    remove_quietly(recorder->files_.video_path);
    return fail(std::move(why));
  };
  // Held until the recording is finished, so no recovery (in this instance or another) touches it.
  auto claim = platform::FileClaim::take(recorder->files_.lock_path);
  if (!claim) return refuse(Error(text::kClaimFailed).with_cause(claim.error()));
  if (!*claim) return refuse(Error(text::kClaimFailed).with_cause(path_argument(recorder->files_.lock_path)));
  recorder->claim_ = std::move(**claim);
  platform::SpawnOptions spawn_options;
  spawn_options.stdin_pipe = true;
  spawn_options.stdin_pipe_size = options.pipe_size;
  spawn_options.stdout_target = platform::OutputTarget::null();
  spawn_options.stderr_target = platform::OutputTarget::null();
  // A Ctrl-C in the terminal must not cut the encoder short: the program ends its input in order.
  spawn_options.own_process_group = true;
  auto spawned = platform::spawn(
      options.encoder_path, encoder_arguments(width, height, fps, recorder->files_.video_path, options.video_encoder),
      spawn_options);
  if (!spawned) return refuse(Error(text::kEncoderStartFailed).with_cause(spawned.error()));
  recorder->encoder_ = std::move(spawned->process);
  if (!spawned->stdin_pipe) {
    // Ended before its file is removed, so that it does not write it anew.
    recorder->encoder_.kill();
    (void)recorder->encoder_.wait();
    return refuse(Error(text::kEncoderStdinMissing));
  }
  recorder->pipe_cancel_ = spawned->stdin_pipe->canceller();
  const RecordingSidecar sidecar{sample_rate, channels, fps, std::nullopt, 0, Nanos(0)};

  auto queue = make_frame_queue();
  recorder->sender_.emplace(std::move(queue.sender));
  std::promise<WriterOutcome> outcome;
  recorder->writer_outcome_ = outcome.get_future();
  recorder->started_at_ = options.now();
  recorder->keeper_ = std::make_unique<ProgressKeeper>(
      recorder->files_.sidecar_path, sidecar, recorder->started_at_,
      std::vector<std::filesystem::path>{recorder->files_.video_path, recorder->files_.audio_path}, kSidecarRefresh);
  recorder->writer_ = std::thread([sink = PipeSink(std::move(*spawned->stdin_pipe)), watch = &recorder->write_watch_,
                                   frames = std::move(queue.receiver), progress = recorder->keeper_.get(), fps,
                                   outcome = std::move(outcome)]() mutable {
    WriterOutcome ended;
    try {
      SteadyWriterClock clock;
      WatchedSink watched(sink, *watch);
      ended.result = writer_loop(watched, frames, fps, clock, progress);
    } catch (...) {
      ended.panicked = true;
    }
    // An escaped exception leaves the pipe and the queue to these two, so the encoder still
    // sees the end of its input and pushes fail.
    sink.close();
    frames.release();
    outcome.set_value(std::move(ended));
  });
  return recorder;
}

Recorder::~Recorder() {
  stop_writer_and_encoder();
  // Whoever finishes the set later makes the lock file anew.
  claim_.remove_and_release();
}

std::size_t Recorder::queued_frames() const { return sender_ ? sender_->queued() : 0; }

Status Recorder::push_frame(CapturedFrame&& frame) {
  if (!sender_) return fail(Error(text::kWriterStopped).with_cause(kQueueClosedText));
  if (const auto stuck = write_watch_.busy_for(MonoClock::now()); stuck && *stuck >= deadlines_.encoder_least)
    return fail(Error(text::kWriterStopped).with_cause(kEncoderHung));
  // The encoder was told one format and size; anything else would shift every later frame.
  if (frame.format != kRecordingFormat || PixelSize{frame.width, frame.height} != frame_size_ ||
      frame.pixels.size() != frame_bytes(kRecordingFormat, frame_size_))
    return fail(Error(text::kFrameMismatch)
                    .with_cause(std::to_string(frame.width) + "x" + std::to_string(frame.height) + ", " +
                                std::to_string(frame.pixels.size()) + " bytes, " + frame_format_name(frame.format)));
  const Instant rendered_at = frame.rendered_at;
  if (auto pushed = sender_->push(QueuedFrame{std::move(frame.pixels), rendered_at}); !pushed)
    return fail(Error(text::kWriterStopped).with_cause(pushed.error()));
  return {};
}

bool Recorder::stop_writer_and_encoder() {
  sender_.reset(); // closes the queue: the writer writes its last frame and ends the input
  bool ended = false;
  if (writer_.joinable()) {
    if (writer_outcome_.valid() && writer_outcome_.wait_for(deadlines_.encoder_least) == std::future_status::timeout) {
      end_encoder_and_writer(encoder_, pipe_cancel_, writer_outcome_);
      ended = true;
    }
    writer_.join();
  }
  if (keeper_) keeper_->stop();
  if (!encoder_.valid()) return ended;
  if (ended) {
    (void)encoder_.wait();
    return true;
  }
  return wait_or_end(encoder_, deadlines_.encoder_least).ended_by_us;
}

void Recorder::remove_every_file() const {
  for (const auto* path :
       {&files_.video_path, &files_.audio_path, &files_.log_path, &files_.partial_path, &files_.sidecar_path})
    remove_quietly(*path);
  auto unfinished_sidecar = files_.sidecar_path;
  unfinished_sidecar += ".new";
  remove_quietly(unfinished_sidecar);
}

Result<RecordingOutcome> Recorder::finish(FinishProgress progress) {
  const std::uint64_t queued = queued_frames();
  sender_.reset();
  FinalFileJob job;
  job.encoder_path = encoder_path_;
  job.files = files_;
  job.sample_rate = sample_rate_;
  job.channels = channels_;
  job.fps = fps_;
  job.join_stall = deadlines_.join_stall;
  job.progress = std::move(progress);
  RecordingSidecar sidecar{sample_rate_, channels_, fps_, std::nullopt, 0, Nanos(0)};
  VideoSideEnd end;
  WriterResult written;
  if (writer_.joinable()) {
    // A writer blocked in a write to an encoder that no longer reads is freed by ending the encoder;
    // the time it has been stuck already counts.
    const Nanos stuck = write_watch_.busy_for(MonoClock::now()).value_or(Nanos(0));
    const Nanos drain = std::max(
        Nanos(0), encoder_deadline(queued, frame_size_.width, frame_size_.height, deadlines_.encoder_least) - stuck);
    if (writer_outcome_.wait_for(drain) == std::future_status::timeout) {
      end.encoder_hung = true;
      end_encoder_and_writer(encoder_, pipe_cancel_, writer_outcome_);
    }
    writer_.join();
    writer_outcome_value_ = writer_outcome_.get();
    report_writer_outcome(*writer_outcome_value_);
    written = writer_outcome_value_->result;
    sidecar = sidecar_with_progress(sidecar, written, started_at_);
    job.audio_skip = sidecar.audio_skip;
    job.video_time_scale = video_time_scale(written, fps_);
    if (written.frames_written > 0) job.audio_length = sidecar.picture_length;
    end.writer_panicked = writer_outcome_value_->panicked;
    end.writer_failed = end.writer_panicked || !written.repeat_count;
  }
  // Its last note would race the one below.
  if (keeper_) keeper_->stop();
  if (encoder_.valid()) {
    if (end.encoder_hung) {
      end.encoder = encoder_.wait();
    } else {
      // Once its input has ended the encoder has only its backlog left to do.
      const std::uint64_t backlog = encoder_backlog(written, files_.video_path, fps_);
      auto waited = wait_or_end(
          encoder_, encoder_deadline(backlog, frame_size_.width, frame_size_.height, deadlines_.encoder_least));
      end.encoder = std::move(waited.status);
      end.encoder_hung = waited.ended_by_us;
    }
  }
  if (end.writer_failed || end.encoder_hung || (end.encoder && !end.encoder->success()))
    end.disk_full = !check_free_space(folder_, free_space_(folder_), space_needed_);
  const auto fault = recording_fault(end);

  // Stopped before the first frame was taken: there is nothing to keep, so nothing is left.
  if (written.frames_written == 0 && !fault) {
    remove_every_file();
    claim_.remove_and_release();
    RecordingOutcome nothing;
    nothing.final_path = files_.final_path;
    nothing.too_short = true;
    return nothing;
  }
  // Without its folder nothing can be finished or kept; that, not the encoder, is the cause.
  if (!folder_exists(folder_)) {
    claim_.remove_and_release();
    return fail(text::kFolderGonePrefix + path_argument(folder_));
  }

  // With every number final in the sidecar, a mux that a crash cuts short is redone at the next
  // start exactly as here.
  (void)write_sidecar(files_.sidecar_path, sidecar);
  auto final_file = make_final_file(job);
  // Kept only while a later start could still make the final file.
  const double video_left = final_file ? 0.0 : playable_video_seconds(files_.video_path);
  if (final_file || video_left <= 0.0) remove_quietly(files_.sidecar_path);
  claim_.remove_and_release();
  if (!final_file) {
    // An empty video from the hardware encoder points at the encoder; from the software one it does not.
    if (video_left <= 0.0 && video_encoder_ == VideoEncoder::Nvenc &&
        final_file.error().to_string().starts_with(text::kVideoEmptyPrefix))
      return fail(final_file.error().to_string() + text::kVideoEmptySuffix);
    return fail(final_file.error());
  }
  RecordingOutcome outcome;
  outcome.final_path = final_file->path;
  outcome.video_seconds = final_file->video_seconds;
  outcome.with_sound = final_file->with_sound;
  outcome.fault = fault;
  outcome.join_failure = final_file->join_failure;
  return outcome;
}

Result<std::unique_ptr<RecordingSession>> start_recording_session(std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t fps, std::uint32_t sample_rate,
                                                                  std::uint16_t channels) {
  auto recorder = Recorder::start(width, height, fps, sample_rate, channels);
  if (!recorder) return fail(recorder.error());
  return std::unique_ptr<RecordingSession>(std::move(*recorder));
}

} // namespace morvelle
