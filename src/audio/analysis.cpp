/*
 * Turns captured buffers into loudness, beat and activity values. Per buffer, the RMS is folded
 * into a slow average, and under the loudness decision a level well above that average triggers a
 * beat, at most one per spacing. Per frame, frame_step decays the beat envelope and smooths the
 * level by elapsed time, deriving pulse, beat and an activity flag that persists a while after
 * sound stops. Both steps read and write one AnalysisState.
 */
#include "audio/analysis.hpp"

#include <algorithm>
#include <cmath>

namespace morvelle {

void measure_level(AnalysisState& state, double sum_of_squares, std::size_t count) {
  // count must be nonzero; a sum of 0.04 over 4 values gives RMS 0.1.
  const double rms = std::sqrt(sum_of_squares / static_cast<double>(count));
  state.level = static_cast<float>(rms);
  // The average takes this buffer in before the test, so a beat must beat its own contribution.
  state.average = state.average * kAverageOldWeight + kAverageNewWeight * state.level;
}

bool level_stands_out(const AnalysisState& state) {
  // With average 0.1 and a new level of 0.5, the average becomes 0.132, and 0.5 exceeds 0.132 x
  // 2.05 = 0.2706, so it counts.
  return state.level > kBeatFloor && state.level > state.average * kBeatRatio;
}

void trigger_beat(AnalysisState& state, const NowFn& now) {
  const Instant at = now();
  // A candidate at 0.75 s or less after the last accepted beat is dropped without moving
  // last_beat_at, so spacing counts from accepted beats only.
  if (state.last_beat_at && !(seconds_between(*state.last_beat_at, at) > kBeatRefractorySeconds)) return;
  // Two accepted beats in a row reach at most 1.0 (0.55, then capped), less the decay between
  // them.
  state.beat_envelope = std::min(state.beat_envelope + kBeatStep, 1.0f);
  state.last_beat_at = at;
}

void analyse_buffer(AnalysisState& state, double sum_of_squares, std::size_t count, const NowFn& now) {
  measure_level(state, sum_of_squares, count);
  if (level_stands_out(state)) trigger_beat(state, now);
}

AudioFeatures frame_step(AnalysisState& state, Instant now) {
  // Capping dt keeps a stalled frame from emptying the envelope and jumping the smoothing in one
  // step.
  const float dt = std::min(seconds_between(state.last_frame_at, now), kMaxFrameSeconds);
  state.last_frame_at = now;

  state.beat_envelope = std::max(state.beat_envelope + (-kBeatDecayPerSecond) * dt, 0.0f);
  // Frame-rate independent smoothing: at dt 0.1 s, k is about 0.741, so smoothed moves about 26%
  // of the way toward level.
  const float k = std::exp(-kSmoothingRate * dt);
  state.smoothed = state.smoothed + (state.level - state.smoothed) * (1.0f - k);

  AudioFeatures features;
  features.pulse = std::max(state.smoothed * kPulseGain, 0.0f);
  if (features.pulse > kActivityThreshold) {
    state.last_active_at = now;
    features.audio_active = 1.0f;
  } else if (state.last_active_at && seconds_between(*state.last_active_at, now) < kActivityHoldSeconds) {
    features.audio_active = 1.0f;
  }
  features.beat = std::clamp(state.beat_envelope, 0.0f, 1.0f);
  return features;
}

} // namespace morvelle
