#pragma once

#include <optional>
#include <string>

#include "app/outcome_texts.hpp"
#include "core/gpu_faults.hpp"

namespace morvelle {

// Which GPU errors are told, so that an error repeated every frame is not told every frame: during
// a recording the first one, once per recording, also in the window (its frames may be black or
// stale); outside recordings each error text once, until another one comes. Pure state.
class GpuErrorReports {
public:
  void recording_started() { told_this_recording_ = false; }
  // What to tell about the errors of one frame, if anything.
  std::optional<OutcomeTexts> told(const GpuFaults& faults, bool recording);

private:
  bool told_this_recording_ = false;
  std::string last_told_outside_;
};

} // namespace morvelle
