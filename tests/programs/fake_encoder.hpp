#pragma once

// Shared by the fake encoder programs: they stand in for the encoder program in its three uses
// (test encode, capture encoder, mux) and leave what they received where a test can read it,
// inside files that are MP4 enough for the program to find their video.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "fake_mp4.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fake {

#ifdef _WIN32
// Raw bytes on standard input and error, as elsewhere (text mode would end input at a 0x1A byte).
inline const bool binary_streams = [] {
  _setmode(0, _O_BINARY);
  _setmode(2, _O_BINARY);
  return true;
}();
#endif

enum class Use { Probe, Encode, Mux };

inline std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

inline Use use_of(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-c:v" && args[i + 1] == "copy") return Use::Mux;
  if (!args.empty() && args.back() == "-") return Use::Probe;
  return Use::Encode;
}

// Reads standard input to its end; after every read the running total goes to `progress` (when
// given), so a test can wait for bytes to have arrived.
inline std::size_t read_all_input(const std::string& progress = {}) {
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    if (!progress.empty()) std::ofstream(progress, std::ios::trunc) << total;
  }
  return total;
}

// Reads standard input until `limit` bytes have come or it ends; how many came.
inline std::size_t read_input_up_to(std::size_t limit) {
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  while (total < limit) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), std::min(buffer.size(), limit - total));
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value after `option` in the arguments, or empty.
inline std::string option_value(const std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) return args[i + 1];
  return {};
}

inline std::uint64_t frame_bytes(const std::vector<std::string>& args);

// Frames of the "-s WxH" size in `bytes` of raw input.
inline std::uint64_t frames_in(const std::vector<std::string>& args, std::size_t bytes) {
  const std::uint64_t each = frame_bytes(args);
  return each == 0 ? 0 : bytes / each;
}

inline std::uint64_t frame_bytes(const std::vector<std::string>& args) {
  const std::string size = option_value(args, "-s");
  const auto x = size.find('x');
  if (x == std::string::npos) return 0;
  const std::uint64_t width = std::stoull(size.substr(0, x)), height = std::stoull(size.substr(x + 1));
  // The first -pix_fmt is the raw input's: 4:2:0 planes hold a quarter-size U and V after Y.
  if (option_value(args, "-pix_fmt") == "yuv420p") return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
  return width * height * 4;
}

inline std::uint32_t fps_of(const std::vector<std::string>& args) {
  const std::string fps = option_value(args, "-framerate");
  return fps.empty() ? 60 : static_cast<std::uint32_t>(std::stoul(fps));
}

// The capture encoder's output: a fragmented MP4 with one frame per frame read, whose media data
// holds how many bytes came in and the arguments, one a line.
inline void write_video(const std::vector<std::string>& args, std::size_t bytes) {
  std::string report = "bytes=" + std::to_string(bytes) + "\n";
  for (const auto& arg : args)
    report += "arg=" + arg + "\n";
  std::ofstream out(args.back(), std::ios::binary | std::ios::trunc);
  out << fake_mp4::fragmented_video(frames_in(args, bytes), fps_of(args), report);
}

// Every value after `option` in the arguments, in order.
inline std::vector<std::string> option_values(const std::vector<std::string>& args, const std::string& option) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) values.push_back(args[i + 1]);
  return values;
}

inline std::uint64_t read_u32(const std::string& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The timescale and frame count of a video written by `write_video`, found by its box types.
struct FakeVideo {
  std::uint32_t timescale = 60;
  std::uint64_t frames = 0;
};
inline FakeVideo fake_video_of(const std::string& video) {
  FakeVideo found;
  // mdhd: type, version and flags, creation and modification times, then the timescale.
  if (const auto at = video.find("mdhd"); at != std::string::npos)
    found.timescale = static_cast<std::uint32_t>(read_u32(video, at + 16));
  // trun: type, version and flags, then the sample count.
  for (auto at = video.find("trun"); at != std::string::npos; at = video.find("trun", at + 4))
    found.frames += read_u32(video, at + 8);
  return found;
}

// Sound samples the mux takes from its raw input: from "-ss" on, at most "-t" long.
inline std::uint64_t sound_samples(const std::vector<std::string>& args, const std::string& audio) {
  const std::uint64_t rate = std::stoull(option_value(args, "-ar"));
  const std::uint64_t channels = std::stoull(option_value(args, "-ac"));
  std::error_code ec;
  const std::uint64_t bytes = std::filesystem::file_size(audio, ec);
  const std::uint64_t in_file = ec ? 0 : bytes / (4 * channels);
  const std::string skip = option_value(args, "-ss"), length = option_value(args, "-t");
  const auto skipped = static_cast<std::uint64_t>(skip.empty() ? 0.0 : std::stod(skip) * rate);
  std::uint64_t samples = in_file > skipped ? in_file - skipped : 0;
  if (!length.empty()) samples = std::min(samples, static_cast<std::uint64_t>(std::stod(length) * rate));
  return samples;
}

// The mux's output: a fragmented MP4 whose video holds the frames of the video it was given (its
// first sample holds that whole file), stretched by "-itsscale", beside a sound track of what it
// took from the raw sound (unless `with_sound` is false), and a free box with its own arguments.
inline void write_muxed(const std::vector<std::string>& args, bool with_sound = true) {
  using namespace fake_mp4;
  constexpr std::uint32_t kSubTicks = 1000;
  const auto inputs = option_values(args, "-i");
  const std::string video = slurp(inputs.at(0));
  const FakeVideo source = fake_video_of(video);
  const std::string scale_text = option_value(args, "-itsscale");
  const double scale = scale_text.empty() ? 1.0 : std::stod(scale_text);
  const bool sound = with_sound && inputs.size() > 1;
  const std::uint32_t rate = sound ? static_cast<std::uint32_t>(std::stoul(option_value(args, "-ar"))) : 0;

  Bytes tracks = trak(1, "vide", source.timescale * kSubTicks, 0);
  Bytes defaults = trex(1);
  if (sound) {
    tracks += trak(2, "soun", rate, 0);
    defaults += trex(2);
  }
  Bytes out = ftyp() + box("moov", tracks + box("mvex", defaults));
  std::vector<std::uint32_t> sizes(source.frames, 1);
  Bytes media;
  if (!sizes.empty()) {
    sizes.front() = static_cast<std::uint32_t>(video.size());
    media = video + Bytes(sizes.size() - 1, '\0');
  }
  out += fragment(1, sizes, static_cast<std::uint32_t>(scale * kSubTicks + 0.5), media, 1);
  if (sound) out += fragment(2, {1}, static_cast<std::uint32_t>(sound_samples(args, inputs.at(1))), "a", 2);

  std::string note = "muxed\n";
  for (const auto& arg : args)
    note += "mux-arg=" + arg + "\n";
  std::ofstream file(args.back(), std::ios::binary | std::ios::trunc);
  file << out << box("free", note);
}

// Does nothing until killed; gives up after a few minutes, so that a test that never kills it does
// not leave it behind for long, and then leaves `gave_up` to show that nobody did.
inline void hang(const std::string& gave_up) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ofstream(gave_up) << "nobody ended me\n";
}

} // namespace fake
