#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "core/recording_outcome.hpp"
#include "recorder/finish_deadlines.hpp"
#include "recorder/recording_files.hpp"

namespace morvelle {

struct WriterOutcome;

// Writes the one standard-error line that tells how the writer ended (nothing for a clean end
// without repeats).
void report_writer_outcome(const WriterOutcome& outcome);

// Turns the finished video and the raw audio into the final file: the mux of both (or of the
// video alone when there is no audio) into a partial file that is renamed to the final name once
// it is verified to hold the whole video and all the sound given to it, or, when the mux fails or
// its file falls short, the video itself renamed to the final name and the sound kept beside it.
// Intermediate files are removed only once the final file holds them and is on the disk.
struct FinalFileJob {
  std::filesystem::path encoder_path;
  RecordingFiles files;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<Nanos> audio_skip;
  std::optional<double> video_time_scale;
  // The picture's wall-clock length; the sound is cut to it and to the video the file really holds.
  std::optional<Nanos> audio_length;
  // A join that makes no progress for this long is ended, and the set left for a later start.
  Nanos join_stall = FinishDeadlines{}.join_stall;
  // Told how far the join has come.
  FinishProgress progress;
  std::uint32_t fps = 0; // of the video; 0 when unknown
};

struct FinalFile {
  std::filesystem::path path;
  double video_seconds = 0.0;
  bool with_sound = false;
  // Why the sound is not in the file although there was some (see RecordingOutcome).
  std::optional<std::string> join_failure;
};

Result<FinalFile> make_final_file(const FinalFileJob& job);

// Seconds of playable video in `path` (0 when there is none).
double playable_video_seconds(const std::filesystem::path& path);

// Whether the final file of a set whose finish a crash cut short between the rename and the
// clean-up holds what the set's remaining sources hold; if so, removes those sources.
bool tidy_finished_set(const FinalFileJob& job);

} // namespace morvelle
