#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "recorder/recorder.hpp"
#include "support/temp_dir.hpp"

namespace morvelle::test {

inline constexpr const char* kFixedTimestamp = "2026-03-07_21-05-09";
// Raw sound of the recordings the tests start: 48 kHz, two channels of 32-bit floats.
inline constexpr std::size_t kSecondOfSound = 48000 * 2 * 4;

inline std::filesystem::path test_program(const std::string& name) {
#ifdef _WIN32
  return std::filesystem::path(MORVELLE_BINARY_DIR) / "test-programs" / (name + ".exe");
#else
  return std::filesystem::path(MORVELLE_BINARY_DIR) / "test-programs" / name;
#endif
}

// A frame of one grey level (luma `level`, neutral chroma) in the recording format, rendered at
// `rendered_at`.
inline CapturedFrame grey_frame(std::uint32_t width, std::uint32_t height, std::uint8_t level, Instant rendered_at) {
  const I420Planes planes = i420_planes({width, height});
  std::vector<std::byte> pixels(planes.total, std::byte{128});
  std::fill_n(pixels.begin(), planes.y_bytes, std::byte{level});
  return CapturedFrame{std::move(pixels), width, height, FrameFormat::I420, rendered_at};
}

inline void write_bytes(const std::filesystem::path& path, std::size_t count) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(count, '\x01');
}

inline bool on_disk(const std::filesystem::path& path) { return std::filesystem::exists(path); }

// Starts recordings with a fake (or real) encoder program into a fresh folder.
class RecorderTest : public ::testing::Test {
protected:
  Result<std::unique_ptr<Recorder>> start_with(const std::filesystem::path& encoder, std::uint32_t width = 64,
                                               std::uint32_t height = 36, std::uint32_t fps = 60,
                                               FreeSpaceFn free_space = {}) {
    return Recorder::start(options_for(encoder, dir_.path(), std::move(free_space)), width, height, fps, 48000, 2);
  }

  static RecorderOptions options_for(const std::filesystem::path& encoder, const std::filesystem::path& folder,
                                     FreeSpaceFn free_space = {}) {
    RecorderOptions options;
    options.encoder_path = encoder;
    options.recordings_dir = folder;
    options.video_encoder = VideoEncoder::Nvenc;
    options.timestamp = kFixedTimestamp;
    if (free_space) options.free_space = std::move(free_space);
    return options;
  }

  TempDir dir_;
};

} // namespace morvelle::test
