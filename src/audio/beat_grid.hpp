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
// While the period stays within this share of the last, another phase contradicts the grid's when
// it weighs this many times as much: music with strong onsets between its beats keeps its grid.
inline constexpr float kGridSamePeriodShare = 0.05f;
inline constexpr float kGridPhaseLoyalty = 1.5f;
// In the phase, kicks and snares count each against their own best phase, but a band whose best
// is less than this share of the other's counts as that share.
inline constexpr float kGridWeakBandShare = 0.25f;
// Estimates in a row (a quarter of a second apart) that find another phase that much stronger,
// after which the grid moves to it.
inline constexpr int kGridContradictionsToMove = 12;
// The half period is taken instead when it repeats at least this well, relative to the period.
inline constexpr float kGridHalvingShare = 0.5f;
// Onsets needed in the history before the grid is trusted, and how recent the last must be.
inline constexpr std::size_t kGridMinimumOnsets = 4;
inline constexpr std::size_t kGridOnsetRecencySteps = 200;
// An onset this many steps before a beat of the grid, up to kGridLateSteps after it, is that beat.
inline constexpr std::int64_t kGridEarlySteps = 6;
// A beat of the grid without an onset is given this many steps after its time, when an onset on
// the grid came within this many periods before.
inline constexpr float kGridGivenWithinPeriods = 1.5f;
inline constexpr std::int64_t kGridLateSteps = 2;
// Beats whose onset is missing, in a row, while onsets come off the grid, after which the grid is
// given up: the music changed its tempo or its phase. What is known of the old grid is forgotten.
inline constexpr int kGridMissesToDrop = 2;
inline constexpr int kGridOffOnsetsToDrop = 2;
// Which beats flash: every 1st, 2nd or 4th, the smallest step that keeps flashes this many
// 10 ms steps apart (the flash spacing and a step of slack for when a buffer arrives).
inline constexpr float kGridFlashSpacingSteps = 76.0f;
inline constexpr std::int64_t kGridBeatsPerBar = 4;
// The accent of each place in the bar: the kick strength of its beats (kicks mark beats 1 and 3),
// each earlier bar counting this much less. Flashes move to another place only when it is this
// many times as accented.
inline constexpr float kGridAccentMemory = 0.9f;
inline constexpr float kGridBarLoyalty = 1.5f;
// A kick rise (dB) below this is no accent: what a click or a snare leaks into the low band.
inline constexpr float kGridLeastAccent = 6.0f;
// Without a steady beat only an onset that rises at least this much (dB, weighted over the bands)
// flashes: the rises of steady noise stay below it.
inline constexpr float kGridLoneOnsetRise = 8.0f;

// Follows the beat of the music from the onset strength, one value per 10 ms step: the period at
// which onsets repeat and where the beats fall. While it has a steady beat, an onset counts only
// near a beat, and a beat whose onset is missing is given all the same; otherwise every clear
// onset counts. Holds no heap memory.
class BeatGrid {
public:
  // One step: its onset strength, the parts of it that are kick (low band) and snare (the middle
  // bands), and whether an onset starts in it; whether a beat flashes. Only a steady share of the beats flashes, at the
  // same place in the bar, as far apart as the flash spacing asks.
  bool step(float strength, float kick, float snare, bool onset);

  // Steps of 10 ms from beat to beat, 0 while there is no steady beat.
  float period() const { return steady_ ? period_ : 0.0f; }

private:
  void estimate();
  // Forgets the grid and the history before the latest `keep` steps.
  void drop(std::size_t keep);
  void choose_flash_step();
  // Whether the beat `number` of the grid flashes, after noting its accent.
  bool flashes(std::int64_t number, float accent);
  std::int64_t beat_number(std::int64_t at) const;

  std::array<float, kGridHistorySteps> history_{};
  std::array<float, kGridHistorySteps> kick_history_{};
  std::array<float, kGridHistorySteps> snare_history_{};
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
  std::int64_t last_kept_ = -1;  // the step of the latest onset on the grid
  std::int64_t last_flash_ = -1;
  std::int64_t number_at_anchor_ = 0; // beats are numbered across new estimates
  int misses_ = 0;                    // beats in a row without their onset
  int off_onsets_ = 0;                // onsets off the grid since the last on it
  std::int64_t flash_step_ = 1;
  std::int64_t flash_place_ = 0; // flashing beats' number modulo flash_step_
  std::array<float, kGridBeatsPerBar> accent_{};
  std::int64_t beats_in_grid_ = 0; // beats decided since the grid was new
  std::array<float, kGridLongestPeriod + 1> correlation_{};
  std::array<float, kGridHistorySteps> ordered_{}; // the history newest first, while estimating
  std::array<float, kGridLongestPeriod + 1> phase_weight_{};
  std::array<float, kGridLongestPeriod + 1> kick_phase_{};
  std::array<float, kGridLongestPeriod + 1> snare_phase_{};
  int contradictions_ = 0; // estimates in a row that found another phase clearly stronger
};

} // namespace morvelle
