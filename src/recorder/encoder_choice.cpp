#include "recorder/encoder_choice.hpp"

#include <atomic>
#include <string>

#include "common/console.hpp"
#include "platform/process.hpp"

namespace morvelle {

namespace {

// How often the test frame's cancel is given again while its writer has not ended.
constexpr auto kCancelRepeat = std::chrono::milliseconds(50);

} // namespace

ProbeResult probe_encoder(const std::filesystem::path& encoder_program, VideoEncoder encoder, Nanos deadline) {
  platform::ignore_broken_pipe_signal();
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  // Ended as a whole when it does not answer: a wrapper's encoder would keep our pipe.
  options.own_process_group = true;
  auto spawned = platform::spawn(encoder_program, probe_arguments(encoder), options);
  if (!spawned) return ProbeResult::Refused;
  platform::PipeCancel cancel;
  std::atomic<bool> fed{false};
  std::thread feeder;
  if (spawned->stdin_pipe) {
    cancel = spawned->stdin_pipe->canceller();
    // One frame, from a thread of its own: an encoder that never reads must not hold up the wait
    // for its end. One that gave up early makes this write fail, which changes nothing.
    feeder = std::thread([pipe = std::move(*spawned->stdin_pipe), &fed]() mutable {
      const std::vector<std::byte> frame(frame_bytes(kRecordingFormat, {kProbeWidth, kProbeHeight}));
      (void)pipe.write_all(frame);
      pipe.close();
      fed = true;
    });
  }
  ProbeResult result = ProbeResult::Refused;
  const auto ended = spawned->process.wait_for(std::chrono::ceil<std::chrono::milliseconds>(deadline));
  if (ended && *ended) {
    result = (*ended)->success() ? ProbeResult::Opens : ProbeResult::Refused;
  } else if (ended) {
    spawned->process.kill();
    (void)spawned->process.wait();
    result = ProbeResult::NoAnswer;
  }
  if (feeder.joinable()) {
    while (!fed) {
      cancel.cancel();
      std::this_thread::sleep_for(kCancelRepeat);
    }
    feeder.join();
  }
  return result;
}

EncoderChoice::~EncoderChoice() {
  for (auto& probe : probes_)
    probe.join();
}

VideoEncoder EncoderChoice::decide(const std::filesystem::path& encoder_program) const {
  const ProbeResult probed = probe_encoder(encoder_program, VideoEncoder::Nvenc, probe_deadline_);
  if (probed == ProbeResult::Opens) return VideoEncoder::Nvenc;
  if (probed == ProbeResult::NoAnswer) {
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(probe_deadline_).count();
    print_line(kProbeNoAnswerNotice + std::to_string(static_cast<long long>(seconds + 0.5)) + " s.");
  } else {
    print_line(kSoftwareEncoderNotice);
  }
  return VideoEncoder::Software;
}

void EncoderChoice::prepare(const std::filesystem::path& encoder_program) {
  std::lock_guard lock(mutex_);
  if (chosen_.contains(encoder_program)) return;
  std::promise<VideoEncoder> choice;
  chosen_.emplace(encoder_program, choice.get_future().share());
  probes_.emplace_back(
      [this, encoder_program, choice = std::move(choice)]() mutable { choice.set_value(decide(encoder_program)); });
}

VideoEncoder EncoderChoice::choose(const std::filesystem::path& encoder_program) {
  std::shared_future<VideoEncoder> chosen;
  std::promise<VideoEncoder> choice;
  bool decide_here = false;
  {
    std::lock_guard lock(mutex_);
    if (auto found = chosen_.find(encoder_program); found != chosen_.end()) {
      chosen = found->second;
    } else {
      chosen = choice.get_future().share();
      chosen_.emplace(encoder_program, chosen);
      decide_here = true;
    }
  }
  if (decide_here) choice.set_value(decide(encoder_program));
  return chosen.get();
}

EncoderChoice& program_encoder_choice() {
  static EncoderChoice choice;
  return choice;
}

} // namespace morvelle
