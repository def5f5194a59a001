#pragma once

#include <cstdint>
#include <string_view>

namespace morvelle {

// Sample types an audio device can deliver natively.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...: the name used in messages.
std::string_view sample_format_name(SampleFormat format);

// Whether capture can run on a device of this format.
constexpr bool is_accepted_format(SampleFormat format) {
  return format == SampleFormat::I16 || format == SampleFormat::U16 || format == SampleFormat::F32;
}

// Conversion of one device value to f32. I16 is divided by 32767 without clamping, so -32768
// lands just below -1; U16 is centred on 32768 and scaled by 2^-15.
inline constexpr float kI16Divisor = 32767.0f;
inline constexpr float kU16Centre = 32768.0f;
inline constexpr float kU16Scale = 0.000030517578125f; // 2^-15

constexpr float sample_to_f32(std::int16_t x) { return static_cast<float>(x) / kI16Divisor; }
constexpr float sample_to_f32(std::uint16_t x) { return (static_cast<float>(x) - kU16Centre) * kU16Scale; }
constexpr float sample_to_f32(float x) { return x; }

} // namespace morvelle
