#include "recorder/mux_command.hpp"

#include <charconv>

#include "recorder/encoder_command.hpp"

namespace morvelle {

std::string seconds_argument(Nanos duration) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  const auto whole = micros / 1'000'000;
  std::string fraction = std::to_string(micros % 1'000'000);
  fraction.insert(0, 6 - fraction.size(), '0');
  return std::to_string(whole) + "." + fraction;
}

std::string factor_argument(double factor) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof(text), factor, std::chars_format::fixed, 6);
  return std::string(text, written.ptr);
}

std::vector<std::string> mux_arguments(const MuxInputs& in) {
  // The terminal is not the mux's to read (a typed "q" would end it early); its progress goes to
  // the log, where the finish follows it.
  std::vector<std::string> args{"-hide_banner", "-loglevel", "warning", "-nostdin", "-progress", "pipe:2", "-y"};
  // A writer that fell behind wrote fewer frames than the wall clock allowed; stretching the
  // video's timestamps keeps it as long as the sound, so the two stay together to the end.
  if (in.video_time_scale) args.insert(args.end(), {"-itsscale", factor_argument(*in.video_time_scale)});
  args.insert(args.end(), {"-i", path_argument(in.video_path)});
  if (in.audio_path.empty()) {
    args.insert(args.end(), {"-c:v", "copy", "-movflags", "+faststart", path_argument(in.output_path)});
    return args;
  }
  // An input seek on the raw audio drops the sound from before the first recorded picture.
  if (in.audio_skip && in.audio_skip->count() > 0) args.insert(args.end(), {"-ss", seconds_argument(*in.audio_skip)});
  if (in.audio_length) args.insert(args.end(), {"-t", seconds_argument(*in.audio_length)});
  args.insert(args.end(), {"-f", "f32le", "-ar", std::to_string(in.sample_rate), "-ac", std::to_string(in.channels),
                           "-i", path_argument(in.audio_path), "-c:v", "copy", "-c:a", "aac", "-b:a", "256k",
                           "-movflags", "+faststart", path_argument(in.output_path)});
  return args;
}

} // namespace morvelle
