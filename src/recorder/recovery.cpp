#include "recorder/recovery.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "common/console.hpp"
#include "common/error.hpp"
#include "common/number_text.hpp"
#include "platform/file_claim.hpp"
#include "recorder/encoder_command.hpp"
#include "recorder/final_file.hpp"
#include "recorder/recorder_messages.hpp"
#include "recorder/recording_files.hpp"
#include "recorder/sidecar.hpp"

namespace morvelle {

namespace {

namespace text = recorder_text;

constexpr const char* kUnknownFault = "onbekende fout";

bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Whether any file of the set changed within the last `quiet_time`. A time in the future says
// nothing about that (the clock was set back since): it counts as quiet.
bool recently_written(const RecordingFiles& files, std::chrono::seconds quiet_time) {
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto* path :
       {&files.sidecar_path, &files.video_path, &files.audio_path, &files.partial_path, &files.log_path}) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(*path, ec);
    if (!ec && written <= now && now - written < quiet_time) return true;
  }
  return false;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void remove_notes(const RecordingFiles& files) {
  remove_quietly(files.sidecar_path);
  auto unfinished_note = files.sidecar_path;
  unfinished_note += ".new";
  remove_quietly(unfinished_note);
}

FinalFileJob job_of(const RecordingFiles& files, const RecordingSidecar& sidecar,
                    const std::filesystem::path& encoder_path) {
  // The sound is cut to the video the file holds; a picture length noted during the recording may
  // lag behind it by a few seconds.
  FinalFileJob job{
      encoder_path, files, sidecar.sample_rate, sidecar.channels, sidecar.audio_skip, sidecar_time_scale(sidecar),
      std::nullopt};
  job.fps = sidecar.fps;
  return job;
}

enum class Look { Done, LookAgain };

void name_left(const RecordingFiles& files, const std::string& cause, RecoveryReport& report) {
  print_error_line(text::kNotRecoveredPrefix + path_argument(files.sidecar_path) + ": " + cause);
  report.left.push_back(files.sidecar_path);
}

// Finishes one set while holding its claim.
Look finish_claimed(const RecordingFiles& files, const RecoveryOptions& options, RecoveryReport& report) {
  // Whoever held the claim before finished the set and removed its note.
  if (!present(files.sidecar_path)) return Look::Done;
  if (recently_written(files, options.quiet_time)) return Look::LookAgain;
  auto sidecar = read_sidecar(files.sidecar_path);
  if (!sidecar) {
    name_left(files, sidecar.error().to_string(), report);
    return Look::Done;
  }
  FinalFileJob job = job_of(files, *sidecar, options.encoder_path);
  job.join_stall = options.join_stall;
  job.progress = options.progress;
  if (present(files.final_path)) {
    // A crash between the final rename and the clean-up: the final file holds the sources...
    if (tidy_finished_set(job)) {
      remove_notes(files);
      print_line(text::kTidiedPrefix + path_argument(files.final_path));
      report.tidied.push_back(files.final_path);
      return Look::Done;
    }
    // ...or, beside a whole video, it is not of our making and is never overwritten...
    if (playable_video_seconds(files.video_path) > 0.0) {
      name_left(files, text::kFinalNotOurs, report);
      return Look::Done;
    }
    // ...or it is the video a failed join kept, the crash before the clean-up: it goes back to its
    // place as the join's source, and the join is done again.
    if (playable_video_seconds(files.final_path) <= 0.0) {
      name_left(files, text::kFinalUnplayable, report);
      return Look::Done;
    }
    std::error_code ec;
    std::filesystem::rename(files.final_path, files.video_path, ec);
    if (ec) {
      name_left(files, text::kFinalUnplayable + std::string(": ") + ec.message(), report);
      return Look::Done;
    }
    print_line(text::kJoinAgainPrefix + path_argument(files.final_path));
  }
  auto finished = make_final_file(job);
  if (!finished) {
    name_left(files, finished.error().to_string(), report);
    return Look::Done;
  }
  remove_notes(files);
  const std::string told = path_argument(finished->path) + " (" + fixed_text(finished->video_seconds, 1) + " s)";
  // Told as the finish of a recording tells it: without its sound, which stays beside it.
  if (finished->join_failure) {
    print_error_line(text::kRecoveredWithoutSoundPrefix + *finished->join_failure + "): " + told +
                     text::kSoundBesideSuffix);
  } else {
    print_line(text::kRecoveredPrefix + told);
  }
  report.recovered.push_back({finished->path, finished->video_seconds, finished->join_failure});
  return Look::Done;
}

// One look at a set: skipped while another process holds it, finished once nobody does.
Look look_at(const RecordingFiles& files, const RecoveryOptions& options, RecoveryReport& report) {
  auto claim = platform::FileClaim::take(files.lock_path);
  if (!claim) {
    name_left(files, claim.error().to_string(), report);
    return Look::Done;
  }
  if (!*claim) return Look::Done;
  const Look look = finish_claimed(files, options, report);
  // A set looked at again later is claimed anew then; no lock file stays behind meanwhile.
  claim->value().remove_and_release();
  return look;
}

// A look under a guard of its own: whatever goes wrong with one set names that set, and the
// others are still finished.
Look guarded_look(const RecordingFiles& files, const RecoveryOptions& options, RecoveryReport& report) {
  try {
    return look_at(files, options, report);
  } catch (const std::exception& fault) {
    name_left(files, fault.what(), report);
  } catch (...) {
    name_left(files, kUnknownFault, report);
  }
  return Look::Done;
}

std::vector<RecordingFiles> leftover_sets(const std::filesystem::path& folder) {
  std::vector<RecordingFiles> sets;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (auto files = recording_files_of_sidecar(it->path())) sets.push_back(std::move(*files));
  }
  // Oldest first, as the names go.
  std::sort(sets.begin(), sets.end(),
            [](const RecordingFiles& a, const RecordingFiles& b) { return a.sidecar_path < b.sidecar_path; });
  return sets;
}

} // namespace

RecoveryReport recover_recordings(const RecoveryOptions& options) {
  RecoveryReport report;
  std::vector<RecordingFiles> pending = leftover_sets(options.folder);
  const auto give_up = std::chrono::steady_clock::now() + kLookAgainLimit;
  const auto stopping = [&] { return options.should_stop && options.should_stop(); };
  while (!pending.empty()) {
    std::erase_if(pending,
                  [&](const RecordingFiles& files) { return guarded_look(files, options, report) == Look::Done; });
    if (pending.empty() || std::chrono::steady_clock::now() >= give_up || stopping()) break;
    std::this_thread::sleep_for(kLookAgainInterval);
    if (stopping()) break;
  }
  // Every set left is named, with why.
  const char* why = stopping() ? text::kLeftAtExit : text::kStillBeingWritten;
  for (const auto& files : pending)
    name_left(files, why, report);
  return report;
}

} // namespace morvelle
