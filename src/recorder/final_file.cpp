#include "recorder/final_file.hpp"

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/console.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_command.hpp"
#include "recorder/mux_command.hpp"
#include "recorder/recorder.hpp"
#include "recorder/recorder_messages.hpp"

namespace morvelle {

namespace {

namespace text = recorder_text;

#ifdef _WIN32
constexpr int kRemoveAttempts = 50;
constexpr auto kRemoveRetryDelay = std::chrono::milliseconds(20);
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

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
#ifdef _WIN32
  // A child that has just ended can hold its files open a moment longer (its log, for one).
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    std::filesystem::remove(path, ec);
    if (!ec) return;
    std::this_thread::sleep_for(kRemoveRetryDelay);
  }
#else
  std::filesystem::remove(path, ec);
#endif
}

Result<std::filesystem::path> keep_video_without_audio(const RecordingFiles& files) {
  print_error_line(text::kNoAudioPrefix + display(files.audio_path) + text::kNoAudioSuffix);
  std::error_code ec;
  std::filesystem::rename(files.video_path, files.final_path, ec);
  if (ec)
    return fail(Error(text::kRenameFailedPrefix + display(files.final_path) + text::kRenameFailedSuffix)
                    .with_cause(error_code_text(ec)));
  return files.final_path;
}

// Runs the mux with its standard error in the log (discarded when the log cannot be made) and
// waits for it.
Result<platform::ExitStatus> run_mux(const FinalFileJob& job) {
  const bool log_ok = std::ofstream(job.files.log_path, std::ios::binary | std::ios::trunc).good();
  platform::SpawnOptions options;
  options.stdout_target = platform::OutputTarget::null();
  options.stderr_target = log_ok ? platform::OutputTarget::to_file(job.files.log_path) : platform::OutputTarget::null();
  const MuxInputs inputs{job.files.video_path, job.files.audio_path, job.sample_rate,      job.channels,
                         job.files.final_path, job.audio_skip,       job.video_time_scale, job.audio_length};
  auto spawned = platform::spawn(job.encoder_path, mux_arguments(inputs), options);
  if (!spawned) return fail(spawned.error());
  return spawned->process.wait();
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

Result<std::filesystem::path> make_final_file(const FinalFileJob& job) {
  const RecordingFiles& files = job.files;
  if (size_of(files.video_path) == 0)
    return fail(text::kVideoEmptyPrefix + display(files.video_path) + text::kVideoEmptySuffix);
  if (size_of(files.audio_path) == 0) return keep_video_without_audio(files);

  const auto mux = run_mux(job);
  if (mux && mux->success()) {
    remove_quietly(files.video_path);
    remove_quietly(files.audio_path);
    remove_quietly(files.log_path);
    return files.final_path;
  }

  const std::string outcome = mux ? mux->describe() : mux.error().to_string();
  print_error_line(text::kMuxFailedPrefix + outcome + text::kMuxFailedMiddle + display(files.log_path));
  std::error_code ec;
  std::filesystem::copy_file(files.video_path, files.final_path, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec)
    return fail(Error(text::kCopyFailedPrefix + display(files.final_path) + text::kCopyFailedSuffix)
                    .with_cause(error_code_text(ec)));
  return files.final_path;
}

} // namespace morvelle
