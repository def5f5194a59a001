#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "recorder/recording_files.hpp"

namespace morvelle {

struct WriterOutcome;

// Writes the one standard-error line that tells how the writer ended (nothing for a clean end
// without repeats).
void report_writer_outcome(const WriterOutcome& outcome);

// Turns the finished video and the raw audio into the final file: the mux of both, or the video
// alone when there is no audio or the mux fails. Intermediate files are removed only after a
// successful mux.
struct FinalFileJob {
  std::filesystem::path encoder_path;
  RecordingFiles files;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<Nanos> audio_skip;
  std::optional<double> video_time_scale;
  std::optional<Nanos> audio_length;
};
Result<std::filesystem::path> make_final_file(const FinalFileJob& job);

} // namespace morvelle
