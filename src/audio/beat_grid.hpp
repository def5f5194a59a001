#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvelle {

// The onset strength of the last few seconds, from which tempo and phase are taken.
inline constexpr std::size_t kGridHistorySteps = 512;
// Tempo and phase are first estimated once this much is known.
inline constexpr std::size_t kGridMinimumSteps = 300;
// Tempo and phase are estimated again this often (in steps).
inline constexpr std::size_t kGridUpdateSteps = 25;
// Beat periods considered, in steps of 10 ms: 200 down to 60 beats per minute.
inline constexpr std::size_t kGridShortestPeriod = 30;
inline constexpr std::size_t kGridLongestPeriod = 100;
// Tempi near 120 beats per minute are preferred, falling off by this many octaves (one sigma).
inline constexpr float kGridPreferredPeriod = 50.0f;
inline constexpr float kGridPreferenceOctaves = 1.0f;
// How strongly the onsets must repeat at the period (autocorrelation over its value at lag 0).
inline constexpr float kGridMinimumRegularity = 0.15f;
// In the phase estimate each period back weighs this much less than the one after it.
inline constexpr float kGridPhaseMemory = 0.8f;
// A beat counts as on the phase when it lies this many steps from it.
inline constexpr std::size_t kGridPhaseSlackSteps = 1;
// While the period stays within this share of the last, a new phase must weigh this many times
// the old one to replace it: music with strong onsets between its beats keeps its grid.
inline constexpr float kGridSamePeriodShare = 0.05f;
inline constexpr float kGridPhaseLoyalty = 2.0f;
// The half period is taken instead when it repeats at least this well, relative to the period.
inline constexpr float kGridHalvingShare = 0.5f;
// Onsets needed in the history before the grid is trusted, and how recent the last must be.
inline constexpr std::size_t kGridMinimumOnsets = 4;
inline constexpr std::size_t kGridOnsetRecencySteps = 200;
// An onset this many steps before a beat of the grid, up to kGridLateSteps after it, is that beat.
inline constexpr std::int64_t kGridEarlySteps = 6;
// A beat of the grid without an onset is given this many steps after its time, when an onset came
// within this many periods before.
inline constexpr float kGridGivenWithinPeriods = 1.5f;
inline constexpr std::int64_t kGridLateSteps = 2;

// Follows the beat of the music from the onset strength, one value per 10 ms step: the period at
// which onsets repeat and where the beats fall. While it has a steady beat, an onset counts only
// near a beat, and a beat whose onset is missing is given all the same; otherwise every onset
// counts. Holds no heap memory.
class BeatGrid {
public:
  // One step: its onset strength and whether an onset starts in it; whether a beat does.
  bool step(float strength, bool onset);

  // Steps of 10 ms from beat to beat, 0 while there is no steady beat.
  float period() const { return steady_ ? period_ : 0.0f; }

private:
  void estimate();

  std::array<float, kGridHistorySteps> history_{};
  std::size_t next_ = 0;
  std::size_t fill_ = 0;
  std::int64_t now_ = -1;
  std::array<std::int64_t, kGridMinimumOnsets> onsets_{}; // the latest, oldest first in ring order
  std::size_t onset_count_ = 0;
  std::int64_t last_onset_ = -1;
  bool steady_ = false;
  float period_ = 0.0f;          // in steps, between whole steps
  float anchor_ = 0.0f;          // a step on which a beat fell
  std::int64_t last_given_ = -1; // the step of the grid's beat given last
  std::array<float, kGridLongestPeriod + 1> correlation_{};
  std::array<float, kGridHistorySteps> ordered_{}; // the history newest first, while estimating
  std::array<float, kGridLongestPeriod + 1> phase_weight_{};
};

} // namespace morvelle
