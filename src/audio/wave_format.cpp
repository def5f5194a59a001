/*
 * Maps the copied-out fields of a mix format to a sample type. The tag picks PCM or float, an
 * extensible tag defers to its sub-format, and the container bit count picks the width; anything
 * else yields nullopt.
 */
#include "audio/wave_format.hpp"

namespace morvelle {

namespace {

std::optional<SampleFormat> pcm_format(std::uint16_t bits) {
  switch (bits) {
  case 8: return SampleFormat::U8;
  case 16: return SampleFormat::I16;
  case 32: return SampleFormat::I32;
  case 64: return SampleFormat::I64;
  default: return std::nullopt;
  }
}

std::optional<SampleFormat> float_format(std::uint16_t bits) {
  switch (bits) {
  case 32: return SampleFormat::F32;
  case 64: return SampleFormat::F64;
  default: return std::nullopt;
  }
}

} // namespace

std::optional<SampleFormat> sample_format_of(const WaveFormatFields& wave) {
  switch (wave.format_tag) {
  case kWaveFormatPcm: return pcm_format(wave.bits_per_sample);
  case kWaveFormatIeeeFloat: return float_format(wave.bits_per_sample);
  case kWaveFormatExtensible:
    if (wave.sub_format == WaveFormatFields::SubFormat::Pcm) return pcm_format(wave.bits_per_sample);
    if (wave.sub_format == WaveFormatFields::SubFormat::IeeeFloat) return float_format(wave.bits_per_sample);
    // An extensible format whose sub-format is None (cbSize too small) or Other has no sample
    // type.
    return std::nullopt;
  default: return std::nullopt;
  }
}

} // namespace morvelle
