#pragma once

#include <string>

#include "common/error.hpp"
#include "core/recording_outcome.hpp"
#include "recorder/recovery.hpp"

namespace morvelle {

// How the end of a recording is told: one console line (standard output for a recording that ran
// until it was stopped, standard error for one an error cut short) and a shorter notice for the
// window.
struct OutcomeTexts {
  std::string line;
  bool to_stderr = false;
  std::string notice;
};

OutcomeTexts recording_outcome_texts(const RecordingOutcome& outcome);
OutcomeTexts finish_failure_texts(const Error& error);
OutcomeTexts start_failure_texts(const Error& error);

// The window's notice for what the start-up recovery did; empty when it found nothing to do.
std::string recovery_notice(const RecoveryReport& report);

} // namespace morvelle
