#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace morvelle {

// A recording starts only when its folder can take this much of it: the encoder at its tier's
// peak rate and the raw audio, for this many seconds.
inline constexpr std::uint32_t kMinRecordingSeconds = 10;

// Bytes that kMinRecordingSeconds of a width x height recording with this audio format take at
// most.
std::uint64_t recording_space_needed(std::uint32_t width, std::uint32_t height, std::uint32_t sample_rate,
                                     std::uint16_t channels);

// Free bytes the file system holding `folder` offers this process; none when it cannot tell.
using FreeSpaceFn = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// Fails, naming the folder, the free space and the need, when `available` is below `needed`. A
// file system that cannot tell its free space passes.
Status check_free_space(const std::filesystem::path& folder, std::optional<std::uint64_t> available,
                        std::uint64_t needed);

// Bytes in megabytes (10^6) with one decimal, "12.3 MB".
std::string megabytes_text(std::uint64_t bytes);

} // namespace morvelle
