#include "recorder/encoder_choice.hpp"

#include <vector>

#include "common/console.hpp"
#include "platform/process.hpp"

namespace morvelle {

bool can_open_encoder(const std::filesystem::path& encoder_program, VideoEncoder encoder) {
  platform::ignore_broken_pipe_signal();
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  auto spawned = platform::spawn(encoder_program, probe_arguments(encoder), options);
  if (!spawned) return false;
  if (spawned->stdin_pipe) {
    // One frame; an encoder that gave up early makes this write fail, which changes nothing.
    const std::vector<std::byte> frame(frame_bytes(kRecordingFormat, {kProbeWidth, kProbeHeight}));
    (void)spawned->stdin_pipe->write_all(frame);
    spawned->stdin_pipe->close();
  }
  auto status = spawned->process.wait();
  return status && status->success();
}

VideoEncoder EncoderChoice::choose(const std::filesystem::path& encoder_program) {
  std::lock_guard lock(mutex_);
  if (auto found = chosen_.find(encoder_program); found != chosen_.end()) return found->second;
  const VideoEncoder encoder = can_open_nvenc(encoder_program) ? VideoEncoder::Nvenc : VideoEncoder::Software;
  if (encoder == VideoEncoder::Software) print_line(kSoftwareEncoderNotice);
  chosen_.emplace(encoder_program, encoder);
  return encoder;
}

EncoderChoice& program_encoder_choice() {
  static EncoderChoice choice;
  return choice;
}

} // namespace morvelle
