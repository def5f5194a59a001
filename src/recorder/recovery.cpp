#include "recorder/recovery.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "common/console.hpp"
#include "common/error.hpp"
#include "common/number_text.hpp"
#include "recorder/encoder_command.hpp"
#include "recorder/final_file.hpp"
#include "recorder/recorder_messages.hpp"
#include "recorder/recording_files.hpp"
#include "recorder/sidecar.hpp"

namespace morvelle {

namespace {

namespace text = recorder_text;

bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Whether any file of the set changed within the last `quiet_time`.
bool recently_written(const RecordingFiles& files, std::chrono::seconds quiet_time) {
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto* path :
       {&files.sidecar_path, &files.video_path, &files.audio_path, &files.partial_path, &files.log_path}) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(*path, ec);
    if (!ec && now - written < quiet_time) return true;
  }
  return false;
}

Result<FinalFile> finish_set(const RecordingFiles& files, const RecoveryOptions& options) {
  auto sidecar = read_sidecar(files.sidecar_path);
  if (!sidecar) return fail(sidecar.error());
  // The sound is cut to the video the file holds; a picture length noted during the recording may
  // lag behind it by a few seconds.
  FinalFileJob job;
  job.encoder_path = options.encoder_path;
  job.files = files;
  job.sample_rate = sidecar->sample_rate;
  job.channels = sidecar->channels;
  job.audio_skip = sidecar->audio_skip;
  job.video_time_scale = sidecar_time_scale(*sidecar);
  job.join_stall = options.join_stall;
  job.progress = options.progress;
  return make_final_file(job);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

} // namespace

RecoveryReport recover_recordings(const RecoveryOptions& options) {
  RecoveryReport report;
  std::vector<RecordingFiles> sets;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(options.folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (auto files = recording_files_of_sidecar(it->path())) sets.push_back(std::move(*files));
  }
  // Oldest first, as the names go.
  std::sort(sets.begin(), sets.end(),
            [](const RecordingFiles& a, const RecordingFiles& b) { return a.sidecar_path < b.sidecar_path; });

  for (const auto& files : sets) {
    if (present(files.final_path) || recently_written(files, options.quiet_time)) continue;
    auto finished = finish_set(files, options);
    if (!finished) {
      print_error_line(text::kNotRecoveredPrefix + path_argument(files.sidecar_path) + ": " +
                       finished.error().to_string());
      report.left.push_back(files.sidecar_path);
      continue;
    }
    remove_quietly(files.sidecar_path);
    auto unfinished_note = files.sidecar_path;
    unfinished_note += ".new";
    remove_quietly(unfinished_note);
    print_line(text::kRecoveredPrefix + path_argument(finished->path) + " (" + fixed_text(finished->video_seconds, 1) +
               " s)");
    report.recovered.push_back({finished->path, finished->video_seconds});
  }
  return report;
}

} // namespace morvelle
