#include "audio/beat_detector.hpp"

#include <algorithm>
#include <numbers>

namespace morvelle {

namespace {

// Band edges in Hz: kick drums, bass and low voices, the middle, cymbals and the snap of snares.
constexpr double kLowTop = 150.0;
constexpr double kLowMidTop = 600.0;
constexpr double kMidTop = 2500.0;
constexpr double kButterworthQ = 0.7071067811865476;
// No edge closer to the Nyquist frequency than this share of the sample rate.
constexpr double kHighestEdgeShare = 0.45;
// The weight of each band's rise in the detection function. The low band, where kick drums sit,
// weighs most; measured on real music, weighing it more still put beats on bass lines between
// the beats.
constexpr std::array<float, BeatDetector::kBands> kBandWeights = {1.0f, 0.5f, 0.5f, 0.5f};
constexpr float kDecibelsPerDecade = 10.0f;

// Where kick drums sit, and where snares do (their body and the lower part of their crack; above
// it, hi-hats).
constexpr std::size_t kKickBand = 0;
constexpr std::array<std::size_t, 2> kSnareBands = {1, 2};

enum class Pass { Low, High };

// A second-order Butterworth section (the usual audio cookbook formulas).
auto section(Pass pass, double edge, double sample_rate) {
  const double w0 = 2.0 * std::numbers::pi * std::min(edge, kHighestEdgeShare * sample_rate) / sample_rate;
  const double cos_w0 = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * kButterworthQ);
  const double a0 = 1.0 + alpha;
  const double outer = (pass == Pass::Low ? 1.0 - cos_w0 : 1.0 + cos_w0) / 2.0;
  const double middle = pass == Pass::Low ? 1.0 - cos_w0 : -(1.0 + cos_w0);
  struct Coefficients {
    double b0, b1, b2, a1, a2;
  };
  return Coefficients{outer / a0, middle / a0, outer / a0, -2.0 * cos_w0 / a0, (1.0 - alpha) / a0};
}

} // namespace

void BeatDetector::set_format(std::uint32_t sample_rate, std::uint16_t channels) {
  *this = BeatDetector();
  if (sample_rate == 0 || channels == 0) return;
  channels_ = channels;
  step_frames_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(sample_rate * kOnsetStepSeconds)));
  reference_decay_ = std::pow(kOnsetReferenceDecayPerSecond, static_cast<float>(step_frames_) / sample_rate);
  const double rate = sample_rate;
  const struct {
    Pass pass;
    double edge;
  } design[kBands][kSectionsPerBand] = {
      {{Pass::Low, kLowTop}, {Pass::Low, kLowTop}},
      {{Pass::High, kLowTop}, {Pass::Low, kLowMidTop}},
      {{Pass::High, kLowMidTop}, {Pass::Low, kMidTop}},
      {{Pass::High, kMidTop}, {Pass::High, kMidTop}},
  };
  for (std::size_t b = 0; b < kBands; ++b)
    for (std::size_t s = 0; s < kSectionsPerBand; ++s) {
      const auto c = section(design[b][s].pass, design[b][s].edge, rate);
      Biquad& f = filters_[b][s];
      f.b0 = c.b0;
      f.b1 = c.b1;
      f.b2 = c.b2;
      f.a1 = c.a1;
      f.a2 = c.a2;
    }
}

bool BeatDetector::end_step() {
  const double frames = 2.0 * step_frames_;
  std::array<float, kBands> energy{};
  float total = 0.0f;
  for (std::size_t b = 0; b < kBands; ++b) {
    energy[b] = static_cast<float>((step_energy_[b] + previous_energy_[b]) / frames);
    if (!std::isfinite(energy[b])) energy[b] = 0.0f;
    total += energy[b];
  }
  previous_energy_ = step_energy_;
  step_energy_ = {};
  step_fill_ = 0;

  reference_ = std::max(total, reference_ * reference_decay_);
  std::array<float, kBands> rises{};
  for (std::size_t b = 0; b < kBands; ++b) {
    const float floor = std::max(kOnsetSilenceEnergy, reference_ * kOnsetRelativeFloor);
    const float db = kDecibelsPerDecade * std::log10(energy[b] + floor);
    if (steps_ > 0) rises[b] = kBandWeights[b] * std::max(0.0f, db - previous_db_[b]);
    previous_db_[b] = db;
  }
  float rise = 0.0f;
  for (const float r : rises)
    rise += r;
  ++steps_;

  threshold_ = adaptive_threshold();
  strength_ = rise;
  history_[history_next_] = rise;
  history_next_ = (history_next_ + 1) % history_.size();
  history_fill_ = std::min(history_fill_ + 1, history_.size());

  const bool above = rise > threshold_;
  const bool onset = above && !above_ && steps_ > kOnsetWarmUpSteps;
  above_ = above;
  return grid_.step(rise, rises[kKickBand], rises[kSnareBands[0]] + rises[kSnareBands[1]], onset);
}

float BeatDetector::adaptive_threshold() {
  if (history_fill_ == 0) return kOnsetMinimumRise;
  const auto begin = scratch_.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(history_fill_);
  std::copy_n(history_.begin(), history_fill_, begin);
  const auto median = begin + static_cast<std::ptrdiff_t>(history_fill_ / 2);
  std::nth_element(begin, median, end);
  const float middle = *median;
  const auto upper = std::max(
      median, begin + static_cast<std::ptrdiff_t>(static_cast<float>(history_fill_ - 1) * kOnsetUpperPercentile));
  std::nth_element(median, upper, end);
  return std::max(kOnsetMinimumRise, middle + kOnsetSpreadShare * (*upper - middle));
}

} // namespace morvelle
