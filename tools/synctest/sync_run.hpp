#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "click_timing.hpp"
#include "click_track.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "core/catalogue.hpp"

namespace morvelle::synctest {

struct RunOptions {
  PixelSize size{64, 36};
  double record_seconds = 10.0;
  // Clicks and capture run this long before the recording starts, so the analysis has settled.
  double lead_in_seconds = 1.0;
  // Not a whole number of frames, so that the clicks fall at every phase of the frame clock.
  double click_interval_seconds = 0.81;
  std::filesystem::path folder; // where the recording goes
};

// Everything the run saw, for the report.
struct RunLog {
  std::vector<Instant> played;   // clicks heard
  std::vector<Instant> triggers; // beats the capture's analysis triggered
  std::vector<FrameLog> frames;
  std::vector<QueuedLog> queued;
  Instant video_zero{}; // the render instant the video's first moment stands for
  Nanos audio_skip{0};  // how much of the sound's start the mux skipped
  std::uint64_t frames_written = 0;
  std::uint64_t repeats = 0;
  Nanos time_dropped{0};
  std::filesystem::path encoder_path;
  std::filesystem::path final_path;
  std::uint32_t sample_rate = 0;
};

// Runs the program's recording path at `options.size`, 60 frames per second: loopback capture and
// analysis, the flash visual through the offscreen renderer and its read-back, the recorder with
// the real encoder and mux, while a click track plays into the default output. Returns when the
// final file is made.
Result<RunLog> run_session(const RunOptions& options);

} // namespace morvelle::synctest
