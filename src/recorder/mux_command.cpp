#include "recorder/mux_command.hpp"

#include "recorder/encoder_command.hpp"

namespace morvelle {

std::string seconds_argument(Nanos duration) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  const auto whole = micros / 1'000'000;
  std::string fraction = std::to_string(micros % 1'000'000);
  fraction.insert(0, 6 - fraction.size(), '0');
  return std::to_string(whole) + "." + fraction;
}

std::vector<std::string> mux_arguments(const MuxInputs& in) {
  std::vector<std::string> args{"-hide_banner", "-loglevel", "warning", "-y", "-i", path_argument(in.video_path)};
  // An input seek on the raw audio drops the sound from before the first recorded picture.
  if (in.audio_skip && in.audio_skip->count() > 0) args.insert(args.end(), {"-ss", seconds_argument(*in.audio_skip)});
  args.insert(args.end(), {"-f", "f32le", "-ar", std::to_string(in.sample_rate), "-ac", std::to_string(in.channels),
                           "-i", path_argument(in.audio_path), "-c:v", "copy", "-c:a", "aac", "-b:a", "256k",
                           "-movflags", "+faststart", path_argument(in.final_path)});
  return args;
}

} // namespace morvelle
