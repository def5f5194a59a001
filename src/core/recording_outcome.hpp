#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvelle {

// What a finished recording left the user.
struct RecordingOutcome {
  std::filesystem::path final_path;
  double video_seconds = 0.0; // of playable video in the final file
  bool with_sound = false;
  // Why the recording ended before it was stopped, in a few words ("schijf vol"); none when it
  // ran until the user stopped it.
  std::optional<std::string> fault;
};

} // namespace morvelle
