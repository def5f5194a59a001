/*
 * Works out how many bytes the first kMinRecordingSeconds of a recording take, and checks a
 * folder's free space against that. The need is the size tier's peak video rate in bytes per
 * second plus raw audio; check_free_space compares it with what free_space reports.
 */
#include "recorder/disk_space.hpp"

#include <charconv>
#include <string_view>
#include <system_error>

#include "common/number_text.hpp"
#include "recorder/encoder_command.hpp"

namespace morvelle {

namespace {

constexpr std::uint64_t kBytesPerSample = 4; // raw audio is f32
constexpr std::uint64_t kBitsPerByte = 8;

// A rate written the encoder's way, "80M", in bits per second.
std::uint64_t rate_bits(std::string_view text) {
  std::uint64_t value = 0;
  // from_chars stops at the first non-digit, so "80M" gives 80 with unit "M", that is 80,000,000.
  // Text without leading digits gives 0, and any other suffix leaves the number as it is.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return 0;
  const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  if (unit == "M") return value * 1'000'000;
  if (unit == "k") return value * 1'000;
  return value;
}

} // namespace

std::uint64_t recording_space_needed(std::uint32_t width, std::uint32_t height, std::uint32_t sample_rate,
                                     std::uint16_t channels) {
  const std::uint64_t video_per_second = rate_bits(bitrate_tier(width, height).maxrate) / kBitsPerByte;
  const std::uint64_t audio_per_second = std::uint64_t{sample_rate} * channels * kBytesPerSample;
  // For example, 1920 x 1080 with stereo at 48000 Hz uses the "80M" tier: 10,000,000 video bytes
  // and 384,000 audio bytes per second, so 103,840,000 bytes in all.
  return kMinRecordingSeconds * (video_per_second + audio_per_second);
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto info = std::filesystem::space(folder, ec);
  // The standard library reports a value it cannot determine as all bits set, so that counts as
  // unknown.
  if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return info.available;
}

Status check_free_space(const std::filesystem::path& folder, std::optional<std::uint64_t> available,
                        std::uint64_t needed) {
  if (!available || *available >= needed) return {};
  return fail("te weinig vrije schijfruimte in " + path_argument(folder) + ": " + megabytes_text(*available) +
              " vrij, minstens " + megabytes_text(needed) + " nodig voor " + std::to_string(kMinRecordingSeconds) +
              " s opname");
}

std::string megabytes_text(std::uint64_t bytes) { return fixed_text(static_cast<double>(bytes) / 1e6, 1) + " MB"; }

} // namespace morvelle
