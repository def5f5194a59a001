#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "recorder/encoder_command.hpp"

namespace morvelle {

// Whether `encoder_program` can open `encoder`: a one-frame test encode whose output is
// discarded. Blocks until the test encode has ended (a fraction of a second).
bool can_open_encoder(const std::filesystem::path& encoder_program, VideoEncoder encoder);
inline bool can_open_nvenc(const std::filesystem::path& encoder_program) {
  return can_open_encoder(encoder_program, VideoEncoder::Nvenc);
}

// Decides once per encoder program which H.264 encoder recordings use: h264_nvenc when it can be
// opened, libx264 otherwise. The software choice is announced with one line on standard output.
// Thread-safe; the first caller for a program waits for the test encode.
class EncoderChoice {
public:
  VideoEncoder choose(const std::filesystem::path& encoder_program);

private:
  std::mutex mutex_;
  std::map<std::filesystem::path, VideoEncoder> chosen_;
};

// The choice shared by every recording of this run.
EncoderChoice& program_encoder_choice();

inline constexpr const char* kSoftwareEncoderNotice =
    "Video-encoder: libx264 (software), h264_nvenc is niet beschikbaar op dit systeem.";

} // namespace morvelle
