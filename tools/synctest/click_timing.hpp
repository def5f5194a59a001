#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "common/clock.hpp"

namespace morvelle::synctest {

// One frame of the running loop: when it sampled the audio features and the beat it drew with.
struct FrameLog {
  Instant sampled_at{};
  float beat = 0.0f;
};

// One frame that came back from the GPU: when it was submitted and when it went to the recorder.
struct QueuedLog {
  Instant rendered_at{};
  Instant queued_at{};
};

// One click followed through the running program, each step as far as it got.
struct ClickPath {
  Instant played{};                 // the click's first sample left the sink
  std::optional<Instant> delivered; // the capture buffer carrying it arrived and the beat triggered
  std::optional<Instant> seen;      // the first frame whose features had the beat above threshold
  std::optional<Instant> rendered;  // that frame was submitted to the GPU
  std::optional<Instant> queued;    // that frame, read back, went to the recorder
};

// How far from its click a beat trigger may be and still belong to it. The trigger may come a
// little before the click's nominal play time: a sink renders (and its monitor delivers) a block
// ahead of the moment the block is due.
struct CaptureWindow {
  Nanos lead{0};
  Nanos delay{0};
};

// Follows each played click: to the first beat trigger within `window` around it, to
// the first frame sampled at or after the trigger whose beat is at or above `threshold` (before
// the next click's trigger), and to that frame's read-back (the queued frame submitted between
// its sampling and the next frame's). All inputs are in time order.
std::vector<ClickPath> follow_clicks(std::span<const Instant> played, std::span<const Instant> triggers,
                                     std::span<const FrameLog> frames, std::span<const QueuedLog> queued,
                                     float threshold, CaptureWindow window);

// One click as the final file has it, in seconds of the file's time line.
struct FileClick {
  double sound = 0.0;            // where the click starts in the audio track
  std::optional<double> picture; // the first white frame answering it
};

// The figures of one click, in seconds; each present when its ends were measured.
struct ClickFigures {
  std::optional<double> offset;   // picture minus sound in the file
  std::optional<double> capture;  // played -> delivered
  std::optional<double> analysis; // delivered -> seen
  std::optional<double> draw;     // seen -> rendered
  std::optional<double> readback; // rendered -> queued
  // How much earlier the file puts the sound than its arrival after the first recorded frame was
  // rendered (the audio skip's error).
  std::optional<double> audio_alignment;
  // How much later the file shows the frame than its rendering after the first recorded frame (the
  // writer's pacing error).
  std::optional<double> video_alignment;
};

// The figures of every followed click (live steps only), then each file click matched to the path
// whose arrival, counted from `video_zero` (when the first recorded frame was rendered), is
// nearest its sound within `match_tolerance` seconds. For a matched click with every step,
// offset = analysis + draw + audio_alignment + video_alignment exactly.
struct ClickBreakdown {
  std::vector<ClickFigures> live; // one per path
  std::vector<ClickFigures> file; // one per file click
};
ClickBreakdown break_down(std::span<const ClickPath> paths, std::span<const FileClick> file, Instant video_zero,
                          double match_tolerance);

} // namespace morvelle::synctest
