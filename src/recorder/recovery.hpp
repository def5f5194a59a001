#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/recording_outcome.hpp"
#include "recorder/finish_deadlines.hpp"

namespace morvelle {

// Sets written to more recently than this belong to a recording that is still running (in
// another instance of the program) and are left alone.
inline constexpr std::chrono::seconds kLeftoverQuietTime{5};

struct RecoveryOptions {
  std::filesystem::path folder;
  std::filesystem::path encoder_path;
  std::chrono::seconds quiet_time = kLeftoverQuietTime;
  // A join that makes no progress for this long is ended and its set left as it was.
  Nanos join_stall = FinishDeadlines{}.join_stall;
  // Told how far the join of the set being finished has come.
  FinishProgress progress;
};

struct RecoveredRecording {
  std::filesystem::path final_path;
  double seconds = 0.0; // of video in it
};

struct RecoveryReport {
  std::vector<RecoveredRecording> recovered;
  std::vector<std::filesystem::path> left; // sidecars of sets that could not be finished
};

// Finishes every recording in `folder` that ended without its final file (a crash, a kill, a
// power cut during the recording or its mux): each set with a sidecar and no final file is muxed
// the way its own finish would have done it. Announces each finished set on standard output
// ("Opname hersteld: <path> (<seconds> s)") and names each set it cannot finish on standard
// error, leaving that set as it is. Files without a sidecar are never touched. Blocks while the
// muxes run; meant for a thread of its own.
RecoveryReport recover_recordings(const RecoveryOptions& options);

} // namespace morvelle
