#pragma once

#include <cstdint>
#include <optional>

#include "audio/sample_format.hpp"

namespace morvelle {

// The fields of a WAVEFORMATEX / WAVEFORMATEXTENSIBLE that decide the sample type, copied out so
// the mapping can be checked without the Windows headers.
struct WaveFormatFields {
  enum class SubFormat { None, Pcm, IeeeFloat, Other }; // the extensible sub-format GUID

  std::uint16_t format_tag = 0;      // WAVE_FORMAT_PCM 1, WAVE_FORMAT_IEEE_FLOAT 3, WAVE_FORMAT_EXTENSIBLE 0xFFFE
  std::uint16_t bits_per_sample = 0; // container size of one sample
  SubFormat sub_format = SubFormat::None;
};

inline constexpr std::uint16_t kWaveFormatPcm = 0x0001;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 0x0003;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// The sample type of a device mix format, or nullopt for a layout with no such type (packed 24-bit,
// compressed formats). 8-bit PCM is unsigned, wider PCM is signed; the container size counts, so
// 24 valid bits in 32 are "I32".
std::optional<SampleFormat> sample_format_of(const WaveFormatFields& wave);

} // namespace morvelle
