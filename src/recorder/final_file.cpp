#include "recorder/final_file.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/console.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_command.hpp"
#include "recorder/mp4_video.hpp"
#include "recorder/mux_command.hpp"
#include "recorder/recorder.hpp"
#include "recorder/recorder_messages.hpp"

namespace morvelle {

namespace {

namespace text = recorder_text;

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

// Runs the mux with its standard error in the log (discarded when the log cannot be made) and
// waits for it.
Result<platform::ExitStatus> run_mux(const FinalFileJob& job, const MuxInputs& inputs) {
  const bool log_ok = std::ofstream(job.files.log_path, std::ios::binary | std::ios::trunc).good();
  platform::SpawnOptions options;
  options.stdout_target = platform::OutputTarget::null();
  options.stderr_target = log_ok ? platform::OutputTarget::to_file(job.files.log_path) : platform::OutputTarget::null();
  options.own_process_group = true;
  auto spawned = platform::spawn(job.encoder_path, mux_arguments(inputs), options);
  if (!spawned) return fail(spawned.error());
  return spawned->process.wait();
}

// The sound is cut to the picture: to what the writer fed the encoder, and never beyond the video
// the file really holds (an encoder that died took its last frames with it).
std::optional<Nanos> sound_length(const FinalFileJob& job, double video_seconds) {
  const double stretched = video_seconds * job.video_time_scale.value_or(1.0);
  const Nanos held(std::llround(stretched * 1e9));
  return job.audio_length ? std::min(*job.audio_length, held) : held;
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

  const bool with_sound = size_of(files.audio_path) > 0;
  if (!with_sound) print_error_line(text::kNoAudioPrefix + display(files.audio_path) + text::kNoAudioSuffix);

  MuxInputs inputs{files.video_path,   {},           job.sample_rate,      job.channels,
                   files.partial_path, std::nullopt, job.video_time_scale, std::nullopt};
  if (with_sound) {
    inputs.audio_path = files.audio_path;
    inputs.audio_skip = job.audio_skip;
    inputs.audio_length = sound_length(job, video_seconds);
  }
  const auto mux = run_mux(job, inputs);
  const double muxed_seconds = mux && mux->success() ? playable_video_seconds(files.partial_path) : 0.0;
  if (muxed_seconds > 0.0) {
    if (const auto ec = rename_over(files.partial_path, files.final_path); ec)
      return fail(Error(text::kRenameFailedPrefix + display(files.final_path) + text::kRenameFailedSuffix)
                      .with_cause(error_code_text(ec)));
    remove_quietly(files.video_path);
    if (with_sound) remove_quietly(files.audio_path);
    remove_quietly(files.log_path);
    return FinalFile{files.final_path, muxed_seconds, with_sound};
  }

  // The video stays as the encoder wrote it, under the final name: playable, and stored once.
  remove_quietly(files.partial_path);
  const std::string outcome = !mux ? mux.error().to_string() : mux->success() ? text::kMuxNoVideo : mux->describe();
  print_error_line((with_sound ? text::kMuxFailedPrefix : text::kVideoMuxFailedPrefix) + outcome +
                   (with_sound ? text::kMuxFailedMiddle : text::kVideoMuxFailedMiddle) + display(files.log_path));
  if (const auto ec = rename_over(files.video_path, files.final_path); ec)
    return fail(Error(text::kRenameFailedPrefix + display(files.final_path) + text::kRenameFailedSuffix)
                    .with_cause(error_code_text(ec)));
  return FinalFile{files.final_path, video_seconds, false};
}

} // namespace morvelle
