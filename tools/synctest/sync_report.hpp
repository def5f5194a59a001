#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "click_timing.hpp"
#include "distribution.hpp"

namespace morvelle::synctest {

// What a run measured, every figure in seconds.
struct SyncReport {
  std::size_t clicks_in_file = 0;
  std::size_t answered = 0;           // clicks in the file that a white frame answered
  std::optional<Distribution> offset; // picture minus sound in the file
  // Live steps, over every click of the run.
  std::optional<Distribution> capture;
  std::optional<Distribution> analysis;
  std::optional<Distribution> draw;
  std::optional<Distribution> readback;
  // The file's own share, over the clicks in the file.
  std::optional<Distribution> audio_alignment;
  std::optional<Distribution> video_alignment;
  std::optional<Distribution> file_alignment; // audio + video, per click
};

SyncReport summarise(const ClickBreakdown& clicks);

// The report as lines of "name n=.. min=.. median=.. p95=.. max=.." in milliseconds, one per
// figure, after a line with the click counts. A figure without measurements reads "n=0".
std::string format_report(const SyncReport& report);

// Whether the median offset lies in [min_seconds, max_seconds]; false when nothing was measured.
bool median_within(const SyncReport& report, double min_seconds, double max_seconds);

} // namespace morvelle::synctest
