#pragma once

#include <filesystem>
#include <functional>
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
  // Why the sound could not be joined to the picture (it stays beside the file as it was
  // recorded); none when it was joined or there was none.
  std::optional<std::string> join_failure;
  // Stopped before a single frame was recorded: nothing was kept, and every file is gone.
  bool too_short = false;
};

// Told from the finishing thread how far the finish of a recording has come, from 0 to 1.
using FinishProgress = std::function<void(double done)>;

} // namespace morvelle
