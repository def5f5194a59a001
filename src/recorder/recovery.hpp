#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/recording_outcome.hpp"
#include "recorder/finish_deadlines.hpp"

namespace morvelle {

// A set nobody holds whose files changed more recently than this is still being written by
// something without a claim (an encoder whose program died); it is looked at again until quiet.
inline constexpr std::chrono::seconds kLeftoverQuietTime{5};
// How often such a set is looked at again, and for how long at most.
inline constexpr std::chrono::milliseconds kLookAgainInterval{500};
inline constexpr std::chrono::minutes kLookAgainLimit{10};

struct RecoveryOptions {
  std::filesystem::path folder;
  std::filesystem::path encoder_path;
  std::chrono::seconds quiet_time = kLeftoverQuietTime;
  // A join that makes no progress for this long is ended and its set left as it was.
  Nanos join_stall = FinishDeadlines{}.join_stall;
  // Told how far the join of the set being finished has come.
  FinishProgress progress;
  // Asked between looks; true ends the recovery, leaving what is not done for the next start.
  std::function<bool()> should_stop = {};
};

struct RecoveredRecording {
  std::filesystem::path final_path;
  double seconds = 0.0; // of video in it
  // Why the sound is not in it although there was some (kept beside it, as at a finish).
  std::optional<std::string> join_failure;
};

struct RecoveryReport {
  std::vector<RecoveredRecording> recovered;
  std::vector<std::filesystem::path> left;   // sidecars of sets that could not be finished
  std::vector<std::filesystem::path> tidied; // final files whose leftover sources were removed
};

// Finishes every recording in `folder` that ended without its final file (a crash, a kill, a
// power cut during the recording or its mux): each set with a sidecar and no final file is muxed
// the way its own finish would have done it, under an exclusive claim of the set held for the
// whole finish; a set another process holds (a recording running in another instance, or its
// recovery) is skipped without a word. Announces each finished set on standard output ("Opname
// hersteld: <path> (<seconds> s)"), and each set whose final file a crash left beside its
// sources, once that file is found complete and the sources are removed. Names each set it
// cannot finish on standard error, leaving that set as it is, and goes on with the others. Files
// without a sidecar are never touched. Blocks while the muxes run; meant for a thread of its own.
RecoveryReport recover_recordings(const RecoveryOptions& options);

} // namespace morvelle
