#include "recorder/recorder.hpp"

#include <utility>

#include "common/local_time.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/encoder_discovery.hpp"
#include "recorder/final_file.hpp"
#include "recorder/recorder_messages.hpp"

namespace morvelle {

namespace text = recorder_text;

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

  const std::string ts = options.timestamp.empty() ? format_local_now(kTimestampPattern) : options.timestamp;
  std::unique_ptr<Recorder> recorder(new Recorder());
  recorder->encoder_path_ = options.encoder_path;
  recorder->files_ = claim_recording_files(options.recordings_dir, ts);
  recorder->sample_rate_ = sample_rate;
  recorder->channels_ = channels;
  recorder->fps_ = fps;
  recorder->frame_size_ = PixelSize{width, height};

  platform::SpawnOptions spawn_options;
  spawn_options.stdin_pipe = true;
  spawn_options.stdin_pipe_size = options.pipe_size;
  spawn_options.stdout_target = platform::OutputTarget::null();
  spawn_options.stderr_target = platform::OutputTarget::null();
  auto spawned = platform::spawn(
      options.encoder_path, encoder_arguments(width, height, fps, recorder->files_.video_path, options.video_encoder),
      spawn_options);
  if (!spawned) return fail(Error(text::kEncoderStartFailed).with_cause(spawned.error()));
  recorder->encoder_ = std::move(spawned->process);
  if (!spawned->stdin_pipe) return fail(text::kEncoderStdinMissing);

  auto queue = make_frame_queue();
  recorder->sender_.emplace(std::move(queue.sender));
  std::promise<WriterOutcome> outcome;
  recorder->writer_outcome_ = outcome.get_future();
  recorder->writer_ = std::thread([sink = PipeSink(std::move(*spawned->stdin_pipe)), frames = std::move(queue.receiver),
                                   fps, outcome = std::move(outcome)]() mutable {
    WriterOutcome ended;
    try {
      SteadyWriterClock clock;
      ended.result = writer_loop(sink, frames, fps, clock);
    } catch (...) {
      ended.panicked = true;
    }
    // An escaped exception leaves the pipe and the queue to these two, so the encoder still
    // sees the end of its input and pushes fail.
    sink.close();
    frames.release();
    outcome.set_value(std::move(ended));
  });
  recorder->started_at_ = options.now();
  return recorder;
}

Recorder::~Recorder() { stop_writer_and_encoder(); }

std::size_t Recorder::queued_frames() const { return sender_ ? sender_->queued() : 0; }

Status Recorder::push_frame(CapturedFrame&& frame) {
  if (!sender_) return fail(Error(text::kWriterStopped).with_cause(kQueueClosedText));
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

void Recorder::stop_writer_and_encoder() {
  sender_.reset(); // closes the queue: the writer writes its last frame and ends the input
  if (writer_.joinable()) writer_.join();
  if (encoder_.valid()) (void)encoder_.wait();
}

Result<std::filesystem::path> Recorder::finish() {
  sender_.reset();
  FinalFileJob job{encoder_path_, files_, sample_rate_, channels_, std::nullopt, std::nullopt, std::nullopt};
  if (writer_.joinable()) {
    writer_.join();
    writer_outcome_value_ = writer_outcome_.get();
    report_writer_outcome(*writer_outcome_value_);
    const WriterResult& written = writer_outcome_value_->result;
    // The audio tap opened as this recording started; the video begins with the first written frame.
    if (written.first_rendered_at && *written.first_rendered_at > started_at_)
      job.audio_skip = std::chrono::duration_cast<Nanos>(*written.first_rendered_at - started_at_);
    job.video_time_scale = video_time_scale(written, fps_);
    if (written.frames_written > 0) job.audio_length = written_span(written, fps_);
  }
  if (encoder_.valid()) (void)encoder_.wait();
  return make_final_file(job);
}

Result<std::unique_ptr<RecordingSession>> start_recording_session(std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t fps, std::uint32_t sample_rate,
                                                                  std::uint16_t channels) {
  auto recorder = Recorder::start(width, height, fps, sample_rate, channels);
  if (!recorder) return fail(recorder.error());
  return std::unique_ptr<RecordingSession>(std::move(*recorder));
}

} // namespace morvelle
