#include "audio/beat_grid.hpp"

#include <algorithm>
#include <cmath>

namespace morvelle {

bool BeatGrid::step(float strength, bool onset) {
  ++now_;
  history_[next_] = strength;
  next_ = (next_ + 1) % history_.size();
  fill_ = std::min(fill_ + 1, history_.size());
  if (onset) {
    onsets_[onset_count_ % onsets_.size()] = now_;
    ++onset_count_;
    last_onset_ = now_;
  }
  if (now_ % static_cast<std::int64_t>(kGridUpdateSteps) == 0) estimate();
  const bool recent = last_onset_ >= 0 && now_ - last_onset_ <= static_cast<std::int64_t>(kGridOnsetRecencySteps);
  if (!steady_ || !recent) return onset;

  // The beat of the grid nearest to now, and how far now lies after it.
  const auto beat = static_cast<std::int64_t>(std::floor((static_cast<float>(now_) - anchor_) / period_ + 0.5f));
  const auto nearest = static_cast<std::int64_t>(std::lround(anchor_ + static_cast<float>(beat) * period_));
  const std::int64_t after = now_ - nearest;
  // Estimates move the anchor: a beat is known by its step.
  if (last_given_ >= 0 && static_cast<float>(nearest - last_given_) < period_ / 2.0f) return false;
  const bool on_time = onset && after >= -kGridEarlySteps && after <= kGridLateSteps;
  // A missing onset is made up for only right after one that came: music that stops gets no
  // more than one beat of its own.
  const bool given = after == kGridLateSteps &&
                     static_cast<float>(now_ - last_onset_) <= kGridGivenWithinPeriods * period_ + kGridLateSteps;
  if (!on_time && !given) return false;
  last_given_ = nearest;
  // The grid follows the onsets it keeps.
  if (on_time) anchor_ += static_cast<float>(after);
  return true;
}

void BeatGrid::estimate() {
  const bool was_steady = steady_;
  steady_ = false;
  if (fill_ < kGridMinimumSteps || onset_count_ < kGridMinimumOnsets ||
      now_ - onsets_[(onset_count_ - kGridMinimumOnsets) % onsets_.size()] >= static_cast<std::int64_t>(fill_))
    return;
  // Newest first.
  for (std::size_t j = 0; j < fill_; ++j)
    ordered_[j] = history_[(next_ + history_.size() - 1 - j) % history_.size()];
  const auto ago = [&](std::size_t j) { return ordered_[j]; };
  // The period: the lag at which the onset strength best resembles itself, tempi near the
  // preferred one weighing more.
  float energy = 0.0f;
  for (std::size_t j = 0; j < fill_; ++j)
    energy += ago(j) * ago(j);
  if (!(energy > 0.0f)) return;
  float best = 0.0f;
  std::size_t best_lag = 0;
  for (std::size_t lag = kGridShortestPeriod; lag <= kGridLongestPeriod; ++lag) {
    float sum = 0.0f;
    for (std::size_t j = 0; j + lag < fill_; ++j)
      sum += ago(j) * ago(j + lag);
    correlation_[lag] = sum / energy;
    // Longer lags overlap less of the history: compared per product.
    const float per_product = sum / static_cast<float>(fill_ - lag);
    const float octaves = std::log2(static_cast<float>(lag) / kGridPreferredPeriod) / kGridPreferenceOctaves;
    const float weighted = per_product * std::exp(-0.5f * octaves * octaves);
    if (weighted > best) {
      best = weighted;
      best_lag = lag;
    }
  }
  if (best_lag == 0 || correlation_[best_lag] < kGridMinimumRegularity) return;
  // The preference may pick every other beat of fast music; the beat itself is the half period
  // when that repeats nearly as well.
  while (best_lag / 2 >= kGridShortestPeriod) {
    std::size_t half = best_lag / 2;
    for (const std::size_t near : {best_lag / 2 - 1, best_lag / 2 + 1})
      if (near >= kGridShortestPeriod && correlation_[near] > correlation_[half]) half = near;
    if (correlation_[half] < kGridHalvingShare * correlation_[best_lag]) break;
    best_lag = half;
  }

  // Between whole steps: the peak of a parabola through the correlation around the lag.
  float period = static_cast<float>(best_lag);
  if (best_lag > kGridShortestPeriod && best_lag < kGridLongestPeriod) {
    const float before = correlation_[best_lag - 1], at = correlation_[best_lag], after = correlation_[best_lag + 1];
    const float curve = before - 2.0f * at + after;
    if (curve < 0.0f) period += std::clamp(0.5f * (before - after) / curve, -0.5f, 0.5f);
  }

  // The phase: where, whole periods back, the onsets are strongest in sum (each the strongest
  // within the slack), recent ones weighing more.
  float best_sum = -1.0f;
  std::size_t best_phase = 0;
  for (std::size_t phase = 0; phase < best_lag; ++phase) {
    float sum = 0.0f, weight = 1.0f;
    for (float j = static_cast<float>(phase); j < static_cast<float>(fill_); j += period) {
      const auto at = static_cast<std::size_t>(j);
      const std::size_t first = at >= kGridPhaseSlackSteps ? at - kGridPhaseSlackSteps : 0;
      const std::size_t last = std::min(at + kGridPhaseSlackSteps, fill_ - 1);
      float strongest = 0.0f;
      for (std::size_t k = first; k <= last; ++k)
        strongest = std::max(strongest, ago(k));
      sum += weight * strongest;
      weight *= kGridPhaseMemory;
    }
    phase_weight_[phase] = sum;
    if (sum > best_sum) {
      best_sum = sum;
      best_phase = phase;
    }
  }
  // Onsets between the beats (a triplet feel, an off-beat bass) may outweigh the beats for a
  // while; the grid keeps its phase unless another is clearly stronger.
  if (was_steady && std::abs(period - period_) < kGridSamePeriodShare * period_) {
    float since = std::fmod(static_cast<float>(now_) - anchor_, period_);
    if (since < 0.0f) since += period_;
    const auto kept = static_cast<std::size_t>(std::lround(since)) % best_lag;
    if (best_sum < kGridPhaseLoyalty * phase_weight_[kept]) best_phase = kept;
  }
  period_ = period;
  anchor_ = static_cast<float>(now_ - static_cast<std::int64_t>(best_phase));
  steady_ = true;
}

} // namespace morvelle
