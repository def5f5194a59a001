#include "recorder/final_file.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/console.hpp"
#include "platform/file_sync.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_command.hpp"
#include "recorder/join_check.hpp"
#include "recorder/mp4_video.hpp"
#include "recorder/mux_command.hpp"
#include "recorder/recorder.hpp"
#include "recorder/recorder_messages.hpp"

namespace morvelle {

namespace {

namespace text = recorder_text;

// Longer than any recording; keeps a length from a damaged note within range.
constexpr double kLongestRecordingSeconds = 1e7;
// A frame when the rate is not known: the slowest rate we record at.
constexpr double kUnknownFrameSeconds = 1.0 / 30.0;

#ifdef _WIN32
constexpr int kFileRetryAttempts = 50;
constexpr auto kFileRetryDelay = std::chrono::milliseconds(20);
#endif

std::string display(const std::filesystem::path& path) { return path_argument(path); }

std::string error_code_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Size of a regular file; 0 when it is missing or cannot be read.
std::uintmax_t size_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Runs `step` until it succeeds; on Windows a child that has just ended can hold its files open
// a moment longer (its log, its output), so a failure is retried for a while there.
template <typename Step> std::error_code with_retries(Step&& step) {
  std::error_code ec;
#ifdef _WIN32
  for (int attempt = 0; attempt < kFileRetryAttempts; ++attempt) {
    ec.clear();
    step(ec);
    if (!ec) return ec;
    std::this_thread::sleep_for(kFileRetryDelay);
  }
#else
  step(ec);
#endif
  return ec;
}

void remove_quietly(const std::filesystem::path& path) {
  (void)with_retries([&](std::error_code& ec) { std::filesystem::remove(path, ec); });
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  return with_retries([&](std::error_code& ec) { std::filesystem::rename(from, to, ec); });
}

// Makes `path` a new, empty file of ours: whatever had its name goes first (a link is removed,
// never followed), so the mux overwrites nothing but what was just made for it.
bool make_fresh(const std::filesystem::path& path) {
  remove_quietly(path);
  return create_exclusive(path) == Creation::Created;
}

// Runs the mux with its standard error in the log (discarded when the log cannot be made) and
// waits for it.
Result<platform::ExitStatus> run_mux(const FinalFileJob& job, const MuxInputs& inputs) {
  if (!make_fresh(job.files.partial_path))
    return fail(Error(text::kPartialUnwritablePrefix + display(job.files.partial_path)));
  const bool log_ok = make_fresh(job.files.log_path);
  platform::SpawnOptions options;
  options.stdout_target = platform::OutputTarget::null();
  options.stderr_target = log_ok ? platform::OutputTarget::to_file(job.files.log_path) : platform::OutputTarget::null();
  options.own_process_group = true;
  auto spawned = platform::spawn(job.encoder_path, mux_arguments(inputs), options);
  if (!spawned) return fail(spawned.error());
  return spawned->process.wait();
}

// Seconds of raw sound in the audio file from `skip` on.
double sound_seconds_after(const FinalFileJob& job, std::optional<Nanos> skip) {
  if (job.sample_rate == 0 || job.channels == 0) return 0.0;
  const double bytes_per_second = static_cast<double>(job.sample_rate) * job.channels * sizeof(float);
  const double skipped = skip ? std::chrono::duration<double>(*skip).count() : 0.0;
  return static_cast<double>(size_of(job.files.audio_path)) / bytes_per_second - skipped;
}

// The sound is cut to the picture: to what the writer fed the encoder, and never beyond the video
// the file really holds (an encoder that died took its last frames with it). None when there is
// no sound from the first picture on.
std::optional<Nanos> sound_length(const FinalFileJob& job, double video_seconds) {
  const double available = sound_seconds_after(job, job.audio_skip);
  if (available <= 0.0) return std::nullopt;
  const double stretched = video_seconds * job.video_time_scale.value_or(1.0);
  const double seconds = std::min({stretched, available, kLongestRecordingSeconds});
  const Nanos held(std::llround(seconds * 1e9));
  return job.audio_length ? std::min(*job.audio_length, held) : held;
}

JoinExpectation expectation_of(const FinalFileJob& job, double video_seconds, std::optional<Nanos> sound) {
  const double scale = job.video_time_scale.value_or(1.0);
  const double frame = job.fps > 0 ? 1.0 / job.fps : kUnknownFrameSeconds;
  JoinExpectation expected{video_seconds * scale, frame * scale, std::nullopt};
  if (sound) expected.sound_seconds = std::chrono::duration<double>(*sound).count();
  return expected;
}

// The final file and its folder on the disk, before anything it replaces is removed. Failing to
// sync costs durability only; the file itself was written.
void make_durable(const std::filesystem::path& final_path) {
  (void)platform::sync_file(final_path);
  (void)platform::sync_folder(final_path.parent_path());
}

} // namespace

void report_writer_outcome(const WriterOutcome& outcome) {
  if (outcome.panicked) {
    print_error_line(text::kWriterPanic);
  } else if (!outcome.result.repeat_count) {
    print_error_line(text::kWriterErrorPrefix + outcome.result.repeat_count.error().to_string() +
                     text::kWriterErrorSuffix);
  } else if (*outcome.result.repeat_count > 0) {
    print_error_line(text::kRepeatsPrefix + std::to_string(*outcome.result.repeat_count) + text::kRepeatsSuffix);
  }
}

double playable_video_seconds(const std::filesystem::path& path) {
  const auto video = probe_mp4_video(path);
  return video ? video->seconds : 0.0;
}

Result<FinalFile> make_final_file(const FinalFileJob& job) {
  const RecordingFiles& files = job.files;
  const double video_seconds = playable_video_seconds(files.video_path);
  if (video_seconds <= 0.0) return fail(text::kVideoEmptyPrefix + display(files.video_path) + text::kVideoEmptySuffix);

  const auto sound = sound_length(job, video_seconds);
  const bool with_sound = sound.has_value();
  if (!with_sound) print_error_line(text::kNoAudioPrefix + display(files.audio_path) + text::kNoAudioSuffix);

  MuxInputs inputs{files.video_path,   {},           job.sample_rate,      job.channels,
                   files.partial_path, std::nullopt, job.video_time_scale, std::nullopt};
  if (with_sound) {
    inputs.audio_path = files.audio_path;
    inputs.audio_skip = job.audio_skip;
    inputs.audio_length = sound;
  }
  const auto mux = run_mux(job, inputs);
  const auto joined = mux && mux->success() ? probe_mp4_video(files.partial_path) : std::nullopt;
  const JoinCheck check = check_join(joined, expectation_of(job, video_seconds, sound));
  if (mux && mux->success() && check == JoinCheck::Complete) {
    (void)platform::sync_file(files.partial_path);
    if (const auto ec = rename_over(files.partial_path, files.final_path); ec)
      return fail(Error(text::kRenameFailedPrefix + display(files.final_path) + text::kRenameFailedSuffix)
                      .with_cause(error_code_text(ec)));
    make_durable(files.final_path);
    remove_quietly(files.video_path);
    if (with_sound) remove_quietly(files.audio_path);
    remove_quietly(files.log_path);
    return FinalFile{files.final_path, joined->seconds, with_sound};
  }

  // The video stays as the encoder wrote it, under the final name: playable, and stored once.
  // The sound stays beside it.
  remove_quietly(files.partial_path);
  const std::string outcome = !mux              ? mux.error().to_string()
                              : !mux->success() ? mux->describe()
                                                : join_check_text(check);
  print_error_line((with_sound ? text::kMuxFailedPrefix : text::kVideoMuxFailedPrefix) + outcome +
                   (with_sound ? text::kMuxFailedMiddle : text::kVideoMuxFailedMiddle) + display(files.log_path));
  if (const auto ec = rename_over(files.video_path, files.final_path); ec)
    return fail(Error(text::kRenameFailedPrefix + display(files.final_path) + text::kRenameFailedSuffix)
                    .with_cause(error_code_text(ec)));
  make_durable(files.final_path);
  return FinalFile{files.final_path, video_seconds, false};
}

bool tidy_finished_set(const FinalFileJob& job) {
  const RecordingFiles& files = job.files;
  const auto final_file = probe_mp4_video(files.final_path);
  if (!final_file || final_file->seconds <= 0.0) return false;
  // The video goes first once the final file is complete; when it is still there, the final file
  // must hold all of it.
  const double source_seconds = playable_video_seconds(files.video_path);
  const double video_seconds =
      source_seconds > 0.0 ? source_seconds : final_file->seconds / job.video_time_scale.value_or(1.0);
  const auto sound = size_of(files.audio_path) > 0 ? sound_length(job, video_seconds) : std::nullopt;
  if (check_join(final_file, expectation_of(job, video_seconds, sound)) != JoinCheck::Complete) return false;
  make_durable(files.final_path);
  remove_quietly(files.video_path);
  if (sound) remove_quietly(files.audio_path);
  remove_quietly(files.partial_path);
  remove_quietly(files.log_path);
  return true;
}

} // namespace morvelle
