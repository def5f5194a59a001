/*
 * Makes the render tests' inputs and inspects their outputs: a 16-bit PCM WAV writer, a
 * click-track generator built on synctest::ClickTrack, and a listing of a folder's entry names.
 * Output from click_song is what the tests hand to write_wav.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "click_track.hpp"

namespace morvelle::test {

// Writes `mono` as a 16-bit WAV file, the same in each of `channels` (with no layout named).
inline void write_wav(const std::filesystem::path& path, std::span<const float> mono, std::uint32_t sample_rate,
                      std::uint16_t channels = 2) {
  const std::uint16_t kChannels = channels;
  constexpr std::uint16_t kBytesPerValue = 2;
  constexpr float kFullScale = 32767.0f;
  // Writes the low byte first, giving the little-endian fields WAV uses.
  const auto put = [](std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(mono.size()) * kChannels * kBytesPerValue;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  // 36 counts "WAVE", the 24-byte fmt chunk and the data chunk's 8-byte header; for example, 1000
  // stereo samples give 4000 data bytes and a size of 4036.
  put(out, 36 + data_bytes, 4);
  out.write("WAVEfmt ", 8);
  put(out, 16, 4);
  put(out, 1, 2); // PCM
  put(out, kChannels, 2);
  put(out, sample_rate, 4);
  put(out, sample_rate * kChannels * kBytesPerValue, 4);
  put(out, kChannels * kBytesPerValue, 2);
  put(out, kBytesPerValue * 8, 2);
  out.write("data", 4);
  put(out, data_bytes, 4);
  for (const float v : mono) {
    // Clamped to [-1, 1], then scaled by 32767 and rounded: 0.5 becomes 16384, and -1 becomes
    // -32767, never -32768.
    const auto value = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * kFullScale));
    for (std::uint16_t c = 0; c < kChannels; ++c)
      put(out, static_cast<std::uint16_t>(value), kBytesPerValue);
  }
}

// `seconds` of the sync test's click track.
inline std::vector<float> click_song(double seconds, const synctest::ClickTrack& track = {}) {
  // Sized by track.sample_rate, which must match the rate later given to write_wav; a fractional
  // sample count is truncated.
  std::vector<float> mono(static_cast<std::size_t>(seconds * track.sample_rate));
  for (std::size_t i = 0; i < mono.size(); ++i)
    mono[i] = track.value(i);
  return mono;
}

// The names in `folder`.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  // Lists only direct entries, by file name; std::filesystem throws if the folder is missing. The
  // sorted set compares equal regardless of listing order.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

} // namespace morvelle::test
