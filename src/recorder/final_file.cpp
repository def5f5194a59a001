#include "recorder/final_file.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/console.hpp"
#include "platform/file_sync.hpp"
#include "platform/new_file.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_command.hpp"
#include "recorder/join_check.hpp"
#include "recorder/join_progress.hpp"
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

// How often a running join is looked at: its end, its progress, its deadline.
constexpr auto kJoinPoll = std::chrono::milliseconds(100);
// Once the join has written the whole length it rewrites the file to put its index in front; a
// disk this slow still gets that done before the join is taken for stalled.
constexpr double kSlowestRewriteBytesPerSecond = 10e6;
// From this much of the whole length on, the next report may be the join's last before that step
// (it reports twice a second, so a fast join's last report can lie well before the end).
constexpr double kNearlyWhole = 0.9;

// Reads what has been added to a growing file since the last call.
class FileTail {
public:
  explicit FileTail(std::filesystem::path path) : path_(std::move(path)) {}
  std::string more() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    offset_ += text.size();
    return text;
  }

private:
  std::filesystem::path path_;
  std::uintmax_t offset_ = 0;
};

// Makes `path` a new, empty file of ours: whatever had its name goes first (a link is removed,
// never followed), so the mux overwrites nothing but what was just made for it.
bool make_fresh(const std::filesystem::path& path) {
  remove_quietly(path);
  return platform::create_new_file(path) == platform::Creation::Created;
}

struct MuxRun {
  Result<platform::ExitStatus> status = platform::ExitStatus{};
  bool stalled = false; // ended by us: no progress for the job's join_stall
};

// Runs the mux into a fresh partial file with its standard error (and its progress) in the log,
// discarded when the log cannot be made, and waits for it while it makes progress; one whose output has not grown for
// the job's join_stall is killed. `output_seconds` is how long the result will be.
MuxRun run_mux(const FinalFileJob& job, const MuxInputs& inputs, double output_seconds) {
  if (!make_fresh(job.files.partial_path))
    return {fail(Error(text::kPartialUnwritablePrefix + display(job.files.partial_path)))};
  const bool log_ok = make_fresh(job.files.log_path);
  platform::SpawnOptions options;
  options.stdout_target = platform::OutputTarget::null();
  options.stderr_target = log_ok ? platform::OutputTarget::to_file(job.files.log_path) : platform::OutputTarget::null();
  options.own_process_group = true;
  auto spawned = platform::spawn(job.encoder_path, mux_arguments(inputs), options);
  if (!spawned) return {fail(spawned.error())};
  platform::ChildProcess& mux = spawned->process;
  FileTail log(job.files.log_path);
  JoinProgress progress;
  JoinStallWatch watch(job.join_stall, MonoClock::now());
  if (job.progress) job.progress(0.0);
  for (;;) {
    auto ended = mux.wait_for(kJoinPoll);
    if (!ended) return {fail(ended.error())};
    if (*ended) return {**ended};
    const Instant now = MonoClock::now();
    if (log_ok) progress.feed(log.more());
    if (watch.note(progress.written(), now) && output_seconds > 0.0) {
      const double done = std::chrono::duration<double>(*progress.written()).count() / output_seconds;
      if (job.progress) job.progress(std::clamp(done, 0.0, 1.0));
      if (done >= kNearlyWhole)
        watch.allow(std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(
            static_cast<double>(size_of(job.files.partial_path)) / kSlowestRewriteBytesPerSecond)));
    }
    if (watch.stalled(now)) {
      mux.kill();
      (void)mux.wait();
      return {fail(text::kJoinStalled), true};
    }
  }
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

// An encoder stopped mid-write (a full disk, a kill) can leave the index of its next fragment
// half written, and readers then refuse the whole file. That fragment's samples never reached the
// file, so cutting the torn index off loses nothing. A cut media box stays: its samples play.
void drop_torn_index(const std::filesystem::path& video) {
  const auto cut = cut_box_at_end(video);
  if (!cut || cut->media_data) return;
  std::error_code ec;
  std::filesystem::resize_file(video, cut->offset, ec);
  // Left as it was when that fails: the join then fails too and says so.
}

// What joining the kept sound by hand needs (the README shows the command), beside the kept files;
// the set's note itself goes, so that no later start tries the join again.
void write_join_note(const FinalFileJob& job, Nanos sound) {
  std::ofstream note(job.files.join_note_path, std::ios::binary | std::ios::trunc);
  note << "sample_rate=" << job.sample_rate << "\n"
       << "channels=" << job.channels << "\n"
       << "audio_skip_s=" << seconds_argument(job.audio_skip.value_or(Nanos(0))) << "\n"
       << "audio_length_s=" << seconds_argument(sound) << "\n"
       << "video_time_scale=" << factor_argument(job.video_time_scale.value_or(1.0)) << "\n";
  note.close();
  // Costs durability only when it fails: the video and the sound are kept either way.
  if (note) (void)platform::sync_file(job.files.join_note_path);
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
  drop_torn_index(files.video_path);
  const double video_seconds = playable_video_seconds(files.video_path);
  if (video_seconds <= 0.0) return fail(text::kVideoEmptyPrefix + display(files.video_path));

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
  const auto mux = run_mux(job, inputs, video_seconds * job.video_time_scale.value_or(1.0));
  if (mux.stalled) {
    // Everything stays as it is, so that a later start can try the join again.
    remove_quietly(files.partial_path);
    return fail(Error(text::kJoinStalled).with_cause(text::kSetKeptForRecovery));
  }
  const bool mux_ok = mux.status && mux.status->success();
  const auto joined = mux_ok ? probe_mp4_video(files.partial_path) : std::nullopt;
  const JoinCheck check = check_join(joined, expectation_of(job, video_seconds, sound));
  if (mux_ok && check == JoinCheck::Complete) {
    (void)platform::sync_file(files.partial_path);
    if (const auto ec = rename_over(files.partial_path, files.final_path); ec)
      return fail(Error(text::kRenameFailedPrefix + display(files.final_path) + text::kRenameFailedSuffix)
                      .with_cause(error_code_text(ec)));
    make_durable(files.final_path);
    remove_quietly(files.video_path);
    if (with_sound) remove_quietly(files.audio_path);
    remove_quietly(files.log_path);
    if (job.progress) job.progress(1.0);
    return FinalFile{files.final_path, joined->seconds, with_sound, std::nullopt};
  }

  // The video stays as the encoder wrote it, under the final name: playable, and stored once.
  // The sound stays beside it.
  remove_quietly(files.partial_path);
  const std::string outcome = !mux.status              ? mux.status.error().to_string()
                              : !mux.status->success() ? mux.status->describe()
                                                       : join_check_text(check);
  if (with_sound) write_join_note(job, *sound);
  if (const auto ec = rename_over(files.video_path, files.final_path); ec)
    return fail(Error(text::kRenameFailedPrefix + display(files.final_path) + text::kRenameFailedSuffix)
                    .with_cause(error_code_text(ec)));
  make_durable(files.final_path);
  // Told only once it is true, naming the log only when there is one.
  std::string told = (with_sound ? text::kMuxFailedPrefix : text::kVideoMuxFailedPrefix) + outcome +
                     (with_sound ? text::kMuxFailedMiddle : text::kVideoMuxFailedMiddle);
  if (std::error_code ec; std::filesystem::exists(files.log_path, ec))
    told += text::kMuxLogPrefix + display(files.log_path);
  print_error_line(told);
  FinalFile kept{files.final_path, video_seconds, false, std::nullopt};
  if (with_sound) kept.join_failure = outcome;
  return kept;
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
