#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "recorder/encoder_command.hpp"

namespace morvelle {

// How long a test encode may take: a working encoder answers within a fraction of a second, so
// one that takes longer is taken for one that cannot encode.
inline constexpr auto kEncoderProbeDeadline = std::chrono::seconds(5);

enum class ProbeResult { Opens, Refused, NoAnswer };

// Whether `encoder_program` can open `encoder`: a one-frame test encode whose output is
// discarded. One that has not ended by `deadline` is ended, with everything it started.
ProbeResult probe_encoder(const std::filesystem::path& encoder_program, VideoEncoder encoder,
                          Nanos deadline = kEncoderProbeDeadline);
inline bool can_open_encoder(const std::filesystem::path& encoder_program, VideoEncoder encoder) {
  return probe_encoder(encoder_program, encoder) == ProbeResult::Opens;
}
inline bool can_open_nvenc(const std::filesystem::path& encoder_program) {
  return can_open_encoder(encoder_program, VideoEncoder::Nvenc);
}

// Decides once per encoder program which H.264 encoder recordings use: h264_nvenc when it can be
// opened, libx264 otherwise. The software choice is announced with one line on standard output,
// which says so when the test encode gave no answer in time. Thread-safe.
class EncoderChoice {
public:
  explicit EncoderChoice(Nanos probe_deadline = kEncoderProbeDeadline) : probe_deadline_(probe_deadline) {}
  // Waits for the test encodes still running, which their deadline keeps short.
  ~EncoderChoice();
  EncoderChoice(const EncoderChoice&) = delete;
  EncoderChoice& operator=(const EncoderChoice&) = delete;

  // Starts the test encode for `encoder_program` on a thread of its own, so that the choice is
  // ready before it is needed; nothing when it ran or runs already.
  void prepare(const std::filesystem::path& encoder_program);
  // The choice; waits for a test encode still running (never beyond its deadline), or runs it.
  VideoEncoder choose(const std::filesystem::path& encoder_program);

private:
  VideoEncoder decide(const std::filesystem::path& encoder_program) const;

  Nanos probe_deadline_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_future<VideoEncoder>> chosen_;
  std::vector<std::thread> probes_;
};

// The choice shared by every recording of this run.
EncoderChoice& program_encoder_choice();

inline constexpr const char* kSoftwareEncoderNotice =
    "Video-encoder: libx264 (software), h264_nvenc is niet beschikbaar op dit systeem.";
inline constexpr const char* kProbeNoAnswerNotice =
    "Video-encoder: libx264 (software), de test van h264_nvenc gaf geen antwoord binnen ";

} // namespace morvelle
