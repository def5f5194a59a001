/*
 * Writes a 20-second raw sample file of a quiet 330 Hz tone with a decaying 70 Hz burst at the
 * start of each half second, then has the sound server play it. keep_playing plays it again once
 * the previous player has stopped.
 */
#include "beat_player.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace morvelle::test {

namespace {

constexpr double kPatternSeconds = 20.0;
constexpr double kBeatPeriod = 0.5;
constexpr double kBurstSeconds = 0.09;
constexpr double kBurstHz = 70.0;
constexpr float kBurstAmplitude = 0.8f;
constexpr double kToneHz = 330.0;
constexpr float kToneAmplitude = 0.08f;
constexpr double kBurstDecay = 30.0; // 1/s

void write_pattern(const std::filesystem::path& file, std::uint32_t rate, std::uint16_t channels) {
  // At 44100 Hz this is 882000 frames; each frame repeats one value on every channel.
  const auto frames = static_cast<std::size_t>(kPatternSeconds * rate);
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double in_beat = std::fmod(t, kBeatPeriod);
    double value = kToneAmplitude * std::sin(2.0 * std::numbers::pi * kToneHz * t);
    // The burst fills the first 0.09 s of each 0.5 s beat and decays by exp(-30 t), to about 0.067
    // of its start by its end.
    if (in_beat < kBurstSeconds)
      value += kBurstAmplitude * std::exp(-kBurstDecay * in_beat) * std::sin(2.0 * std::numbers::pi * kBurstHz * t);
    for (std::uint16_t c = 0; c < channels; ++c)
      samples.push_back(static_cast<float>(value));
  }
  // Raw native-order floats with no header.
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

} // namespace

BeatPlayer::BeatPlayer(const PulseServer& server, const std::filesystem::path& folder)
    : server_(server), file_(folder / "beat.f32") {
  write_pattern(file_, server.options().rate, server.options().channels);
  keep_playing();
}

void BeatPlayer::keep_playing() {
  // Starts a player when none exists yet or the last one has ended.
  if (!player_ || !player_->running()) player_ = server_.play(file_);
}

} // namespace morvelle::test
