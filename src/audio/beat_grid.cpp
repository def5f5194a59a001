#include "audio/beat_grid.hpp"

#include <algorithm>
#include <cmath>

namespace morvelle {

bool BeatGrid::step(float strength, float kick, float snare, bool onset) {
  ++now_;
  history_[next_] = strength;
  kick_history_[next_] = kick;
  snare_history_[next_] = snare;
  next_ = (next_ + 1) % history_.size();
  fill_ = std::min(fill_ + 1, history_.size());
  if (onset) {
    onsets_[onset_count_ % onsets_.size()] = now_;
    ++onset_count_;
    last_onset_ = now_;
  }
  if (now_ % static_cast<std::int64_t>(kGridUpdateSteps) == 0) estimate();
  if (!steady_) {
    // Every clear onset flashes, as far apart as flashes go; a grid found later keeps the last
    // one's place.
    if (!onset || strength < kGridLoneOnsetRise ||
        (last_flash_ >= 0 && static_cast<float>(now_ - last_flash_) < kGridFlashSpacingSteps))
      return false;
    last_flash_ = now_;
    return true;
  }
  if (now_ - last_onset_ > static_cast<std::int64_t>(kGridOnsetRecencySteps)) return false;

  // The beat of the grid nearest to now, and how far now lies after it.
  const auto beat = static_cast<std::int64_t>(std::floor((static_cast<float>(now_) - anchor_) / period_ + 0.5f));
  const auto nearest = static_cast<std::int64_t>(std::lround(anchor_ + static_cast<float>(beat) * period_));
  const std::int64_t after = now_ - nearest;
  const bool near_beat = after >= -kGridEarlySteps && after <= kGridLateSteps;
  if (onset && !near_beat) ++off_onsets_;
  // Estimates move the anchor: a beat is known by its step.
  if (last_given_ >= 0 && static_cast<float>(nearest - last_given_) < period_ / 2.0f) return false;
  const bool on_time = onset && near_beat;
  if (!on_time && after != kGridLateSteps) return false;
  if (!on_time && ++misses_ >= kGridMissesToDrop && off_onsets_ >= kGridOffOnsetsToDrop) {
    // The onsets keep coming, off this grid: the tempo or the phase changed. The history since
    // the last onset that kept to it is the new music's.
    drop(static_cast<std::size_t>(now_ - last_kept_));
    return false;
  }
  // A missing onset is made up for only right after one that kept to the grid: music that stops,
  // or goes on at another tempo, gets no more than one beat of the old grid.
  const bool given = !on_time && last_kept_ >= 0 &&
                     static_cast<float>(now_ - last_kept_) <= kGridGivenWithinPeriods * period_ + kGridLateSteps;
  if (!on_time && !given) return false;
  last_given_ = nearest;
  if (on_time) {
    // The grid follows the onsets it keeps.
    anchor_ += static_cast<float>(after);
    last_kept_ = now_;
    misses_ = 0;
    off_onsets_ = 0;
  }
  return flashes(number_at_anchor_ + beat, on_time ? kick : 0.0f);
}

std::int64_t BeatGrid::beat_number(std::int64_t at) const {
  return number_at_anchor_ + static_cast<std::int64_t>(std::floor((static_cast<float>(at) - anchor_) / period_ + 0.5f));
}

void BeatGrid::choose_flash_step() {
  // Every 1st, 2nd or 4th beat; a step is left only when the next smaller one keeps clearly apart,
  // so that a tempo near the edge does not switch back and forth.
  while (flash_step_ < kGridBeatsPerBar && static_cast<float>(flash_step_) * period_ < kGridFlashSpacingSteps)
    flash_step_ *= 2;
  while (flash_step_ > 1 &&
         static_cast<float>(flash_step_ / 2) * period_ >= kGridFlashSpacingSteps + static_cast<float>(kGridLateSteps))
    flash_step_ /= 2;
  flash_place_ %= flash_step_;
}

bool BeatGrid::flashes(std::int64_t number, float accent) {
  const auto place_in = [](std::int64_t n, std::int64_t m) { return ((n % m) + m) % m; };
  const std::int64_t place_in_bar = place_in(number, kGridBeatsPerBar);
  // Accents are compared over whole bars, from the first bar of the grid that is heard whole.
  if (beats_in_grid_ > 0 || place_in_bar == 0) {
    accent_[static_cast<std::size_t>(place_in_bar)] += accent >= kGridLeastAccent ? accent : 0.0f;
    ++beats_in_grid_;
  }
  if (place_in_bar == kGridBeatsPerBar - 1 && beats_in_grid_ >= kGridBeatsPerBar) {
    // Once a bar, with all its places heard: the flashes move to a clearly stronger place.
    const auto accent_of = [&](std::int64_t place) {
      float sum = 0.0f;
      for (std::int64_t p = place; p < kGridBeatsPerBar; p += flash_step_)
        sum += accent_[static_cast<std::size_t>(p)];
      return sum;
    };
    for (std::int64_t place = 0; place < flash_step_; ++place)
      if (accent_of(place) > kGridBarLoyalty * accent_of(flash_place_)) flash_place_ = place;
    // Earlier bars count less.
    for (float& a : accent_)
      a *= kGridAccentMemory;
  }
  if (place_in(number, flash_step_) != flash_place_) return false;
  last_flash_ = now_;
  return true;
}

void BeatGrid::drop(std::size_t keep) {
  fill_ = std::min(fill_, keep);
  steady_ = false;
  last_kept_ = -1;
  misses_ = 0;
  off_onsets_ = 0;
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

  // The phase: where, whole periods back, the kicks and the snares agree. Each band's onsets are
  // summed per phase (each the strongest within the slack, recent ones weighing more) and taken
  // against that band's best phase, so that kicks between the beats (a syncopated bass drum)
  // do not pull the grid off the back-beat, nor off-beat hi-hats or bass notes off the kicks.
  const auto ring = [&](const std::array<float, kGridHistorySteps>& h, std::size_t j) {
    return h[(next_ + h.size() - 1 - j) % h.size()];
  };
  const auto phase_sum = [&](const std::array<float, kGridHistorySteps>& h, std::size_t phase) {
    float sum = 0.0f, weight = 1.0f;
    for (float j = static_cast<float>(phase); j < static_cast<float>(fill_); j += period) {
      const auto at = static_cast<std::size_t>(j);
      const std::size_t first = at >= kGridPhaseSlackSteps ? at - kGridPhaseSlackSteps : 0;
      const std::size_t last = std::min(at + kGridPhaseSlackSteps, fill_ - 1);
      float strongest = 0.0f;
      for (std::size_t k = first; k <= last; ++k)
        strongest = std::max(strongest, ring(h, k));
      sum += weight * strongest;
      weight *= kGridPhaseMemory;
    }
    return sum;
  };
  float most_kick = 0.0f, most_snare = 0.0f;
  for (std::size_t phase = 0; phase < best_lag; ++phase) {
    kick_phase_[phase] = phase_sum(kick_history_, phase);
    snare_phase_[phase] = phase_sum(snare_history_, phase);
    most_kick = std::max(most_kick, kick_phase_[phase]);
    most_snare = std::max(most_snare, snare_phase_[phase]);
  }
  // A band with little in it (no kicks under a click track) is not blown up to count as much.
  const float floor = kGridWeakBandShare * std::max(most_kick, most_snare);
  most_kick = std::max(most_kick, floor);
  most_snare = std::max(most_snare, floor);
  float best_sum = -1.0f;
  std::size_t best_phase = 0;
  for (std::size_t phase = 0; phase < best_lag; ++phase) {
    phase_weight_[phase] = (most_kick > 0.0f ? kick_phase_[phase] / most_kick : 0.0f) +
                           (most_snare > 0.0f ? snare_phase_[phase] / most_snare : 0.0f);
    if (phase_weight_[phase] > best_sum) {
      best_sum = phase_weight_[phase];
      best_phase = phase;
    }
  }
  // The grid keeps its phase through a few beats that disagree (a fill, a break); a phase the
  // onsets keep contradicting for a few bars is given up.
  if (was_steady && std::abs(period - period_) < kGridSamePeriodShare * period_) {
    float since = std::fmod(static_cast<float>(now_) - anchor_, period_);
    if (since < 0.0f) since += period_;
    const auto kept = static_cast<std::size_t>(std::lround(since)) % best_lag;
    const bool near_kept = std::min((best_phase + best_lag - kept) % best_lag,
                                    (kept + best_lag - best_phase) % best_lag) <= kGridPhaseSlackSteps;
    const bool contradicted = !near_kept && best_sum >= kGridPhaseLoyalty * phase_weight_[kept];
    contradictions_ = contradicted ? contradictions_ + 1 : 0;
    if (contradictions_ >= kGridContradictionsToMove)
      contradictions_ = 0;
    else if (!near_kept)
      best_phase = kept;
  } else {
    contradictions_ = 0;
  }
  const auto anchor = static_cast<float>(now_ - static_cast<std::int64_t>(best_phase));
  if (was_steady) {
    // The beats keep their numbers, and so their places in the bar.
    number_at_anchor_ += static_cast<std::int64_t>(std::lround((anchor - anchor_) / period_));
  } else {
    // A new grid: its places in the bar start from the latest flash, which stays where it was.
    accent_ = {};
    beats_in_grid_ = 0;
    period_ = period;
    anchor_ = anchor;
    number_at_anchor_ = 0;
    flash_place_ = 0;
    if (last_flash_ >= 0) number_at_anchor_ = -beat_number(last_flash_);
    misses_ = 0;
    off_onsets_ = 0;
  }
  period_ = period;
  anchor_ = anchor;
  steady_ = true;
  choose_flash_step();
}

} // namespace morvelle
