#pragma once

#include <cstddef>
#include <optional>

#include "common/clock.hpp"
#include "core/audio_features.hpp"

namespace morvelle {

inline constexpr float kAverageNewWeight = 0.08f;
inline constexpr float kAverageOldWeight = 0.92f;
inline constexpr float kBeatFloor = 0.08f;
inline constexpr float kBeatRatio = 2.05f;
inline constexpr float kBeatRefractorySeconds = 0.75f;
inline constexpr float kBeatStep = 0.55f;
inline constexpr float kBeatDecayPerSecond = 0.85f;
inline constexpr float kMaxFrameSeconds = 0.5f;
inline constexpr float kSmoothingRate = 3.0f; // per second
inline constexpr float kPulseGain = 8.0f;
inline constexpr float kActivityThreshold = 0.0015f; // on pulse
inline constexpr float kActivityHoldSeconds = 8.0f;

// Loudness and beat state shared by the per-buffer and the per-frame step.
struct AnalysisState {
  explicit AnalysisState(Instant opened_at) : last_frame_at(opened_at) {}

  Instant last_frame_at;
  std::optional<Instant> last_active_at;
  std::optional<Instant> last_beat_at;
  float level = 0.0f;         // RMS of the latest buffer
  float average = 0.0f;       // slow running average of level
  float smoothed = 0.0f;      // level smoothed by frame time
  float beat_envelope = 0.0f; // raised by beats, lowered by frames
};

// What decides that a beat happens.
enum class BeatDecision {
  Onset,    // an onset found in the sound by BeatDetector: what the program uses
  Loudness, // a buffer much louder than the running average: kept for comparison
};

// Per captured buffer (count > 0): measures its loudness.
void measure_level(AnalysisState& state, double sum_of_squares, std::size_t count);

// Whether the latest buffer's level stands out against the running average (the loudness
// decision).
bool level_stands_out(const AnalysisState& state);

// A beat at `now`: the envelope jumps, unless the previous beat is within the spacing.
void trigger_beat(AnalysisState& state, const NowFn& now);

// The loudness decision whole: measures the buffer and triggers a beat when it stands out. `now`
// is read only when a beat is a candidate.
void analyse_buffer(AnalysisState& state, double sum_of_squares, std::size_t count, const NowFn& now);

// Per drawn frame: advances smoothing and decay by the time since the previous frame (capped).
AudioFeatures frame_step(AnalysisState& state, Instant now);

} // namespace morvelle
