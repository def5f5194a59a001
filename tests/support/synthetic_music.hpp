#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace morvelle::test {

// Interleaved sound made up for the beat tests: every value lands in all channels.
struct Sound {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::vector<float> values;

  std::size_t frames() const { return values.size() / channels; }
  double seconds() const { return static_cast<double>(frames()) / sample_rate; }
};

inline Sound silence(double seconds, std::uint32_t sample_rate = 48000, std::uint16_t channels = 2) {
  Sound s{sample_rate, channels, {}};
  s.values.assign(static_cast<std::size_t>(seconds * sample_rate) * channels, 0.0f);
  return s;
}

// Adds `f(t)` (t in seconds from `from`) to the frames from `from` on, for `length` seconds.
template <typename F> void add(Sound& s, double from, double length, F f) {
  const auto first = static_cast<std::size_t>(std::llround(from * s.sample_rate));
  const auto count = static_cast<std::size_t>(length * s.sample_rate);
  for (std::size_t i = 0; i < count && first + i < s.frames(); ++i) {
    const auto value = static_cast<float>(f(static_cast<double>(i) / s.sample_rate));
    for (std::size_t c = 0; c < s.channels; ++c)
      s.values[(first + i) * s.channels + c] += value;
  }
}

// A sustained chord of sine tones at `amplitude` each.
inline void add_chord(Sound& s, double from, double length, std::vector<double> hertz, double amplitude) {
  add(s, from, length, [&](double t) {
    double sum = 0.0;
    for (const double f : hertz)
      sum += std::sin(2.0 * std::numbers::pi * f * t);
    return amplitude * sum;
  });
}

// A kick drum: a sine falling from 150 Hz to 50 Hz, dying away over a few tenths of a second.
inline void add_kick(Sound& s, double at, double amplitude) {
  add(s, at, 0.4, [&](double t) {
    constexpr double kSweep = 0.03, kDecay = 0.12;
    const double phase = 2.0 * std::numbers::pi * (50.0 * t + 100.0 * kSweep * (1.0 - std::exp(-t / kSweep)));
    return amplitude * std::exp(-t / kDecay) * std::sin(phase);
  });
}

// A closed hi-hat: a short burst of noise (the same noise every time).
inline void add_hat(Sound& s, double at, double amplitude) {
  std::uint32_t state = 12345;
  add(s, at, 0.08, [&](double t) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    return amplitude * std::exp(-t / 0.015) * noise;
  });
}

// A snare drum: a tone at 190 Hz under a longer burst of noise.
inline void add_snare(Sound& s, double at, double amplitude) {
  std::uint32_t state = 777;
  add(s, at, 0.2, [&](double t) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    return amplitude *
           (0.5 * std::exp(-t / 0.04) * std::sin(2.0 * std::numbers::pi * 190.0 * t) + std::exp(-t / 0.05) * noise);
  });
}

// A metronome's click: a few milliseconds of a 1.5 kHz tone.
inline void add_click(Sound& s, double at, double amplitude) {
  add(s, at, 0.03,
      [&](double t) { return amplitude * std::exp(-t / 0.005) * std::sin(2.0 * std::numbers::pi * 1500.0 * t); });
}

// Steady white noise over the whole sound.
inline void add_noise(Sound& s, double amplitude) {
  std::uint32_t state = 4242;
  add(s, 0.0, s.seconds(), [&](double) {
    state = state * 1664525u + 1013904223u;
    return amplitude * (static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0);
  });
}

// A dance-like bar loop at `bpm`: a kick on every beat, a hi-hat between, a chord held under it
// all. The kicks' onsets go to `onsets`.
inline Sound kick_pattern(double bpm, double seconds, double volume, std::vector<double>& onsets,
                          std::uint32_t sample_rate = 48000, std::uint16_t channels = 2) {
  Sound s = silence(seconds, sample_rate, channels);
  add_chord(s, 0.0, seconds, {220.0, 277.2, 329.6}, 0.05 * volume);
  const double period = 60.0 / bpm;
  // Off the buffer grid on purpose.
  for (double at = 0.5033; at < seconds; at += period) {
    add_kick(s, at, 0.7 * volume);
    add_hat(s, at + period / 2.0, 0.15 * volume);
    onsets.push_back(at);
  }
  return s;
}

// A rock-like bar in 4/4 at `bpm`: kicks on beats 1 and 3, snares on 2 and 4, a hi-hat on every
// off-beat, a chord held under it all. Every beat goes to `beats`, the kicks to `kicks`.
inline Sound rock_pattern(double bpm, double seconds, std::vector<double>& beats, std::vector<double>& kicks) {
  Sound s = silence(seconds);
  add_chord(s, 0.0, seconds, {196.0, 246.9, 293.7}, 0.05);
  const double period = 60.0 / bpm;
  int beat = 0;
  for (double at = 0.5033; at < seconds; at += period, ++beat) {
    if (beat % 2 == 0) {
      add_kick(s, at, 0.7);
      kicks.push_back(at);
    } else {
      add_snare(s, at, 0.35);
    }
    add_hat(s, at + period / 2.0, 0.3);
    beats.push_back(at);
  }
  return s;
}

// Clicks at `bpm` from `from` to `to` seconds into `s`; their times go to `clicks`.
inline void add_clicks(Sound& s, double bpm, double from, double to, std::vector<double>& clicks) {
  for (double at = from; at < to; at += 60.0 / bpm) {
    add_click(s, at, 0.5);
    clicks.push_back(at);
  }
}

} // namespace morvelle::test
