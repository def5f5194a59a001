#pragma once

#include <string>
#include <string_view>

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

// A recording stopped before its first frame: nothing was kept.
inline constexpr const char* kTooShort = "Opname te kort, niets bewaard";

OutcomeTexts recording_outcome_texts(const RecordingOutcome& outcome);
OutcomeTexts finish_failure_texts(const Error& error);
OutcomeTexts start_failure_texts(const Error& error);

// The cause a recording ends with when the GPU device is lost.
inline constexpr std::string_view kGpuLostCause = "GPU-apparaat verloren";
// A GPU error (already on one line): during a recording also a notice for the window; outside
// one only the console line.
OutcomeTexts gpu_error_texts(const std::string& error, bool recording);
// The GPU device is gone and the program ends.
OutcomeTexts gpu_loss_texts(const std::string& reason);

// The window's notice for what the start-up recovery did; empty when it found nothing to do.
std::string recovery_notice(const RecoveryReport& report);

} // namespace morvelle
