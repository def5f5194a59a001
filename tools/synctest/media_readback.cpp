/*
 * Decodes a finished recording again with ffprobe and ffmpeg. Each tool's standard output goes to
 * a file in scratch, and its error output goes to decode.log there. The steps run in order: video
 * frame times, the start time of the audio stream, raw grey video reduced to frame means that must
 * match the times one for one, and last the audio as mono floats at the requested rate. run turns
 * a failed exit into an error, and values_of reads ffprobe's key=value lines.
 */
#include "media_readback.hpp"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "flash_frames.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_command.hpp"

namespace morvelle::synctest {

namespace {

std::filesystem::path ffprobe_beside(const std::filesystem::path& ffmpeg) {
  // Keeps ffmpeg's extension, so /opt/x/ffmpeg.exe gives /opt/x/ffprobe.exe. A bare program name
  // has no parent path and falls back to plain "ffprobe".
  const auto beside = ffmpeg.parent_path() / ("ffprobe" + ffmpeg.extension().string());
  std::error_code ec;
  // With an error_code, exists does not throw; an error counts as "not there".
  if (ffmpeg.has_parent_path() && std::filesystem::exists(beside, ec)) return beside;
  return "ffprobe";
}

// Runs `program` with its standard output into `out`; fails unless it exits with 0.
Status run(const std::filesystem::path& program, const std::vector<std::string>& args, const std::filesystem::path& out,
           const std::filesystem::path& log) {
  platform::SpawnOptions options;
  options.stdout_target = platform::OutputTarget::to_file(out);
  options.stderr_target = platform::OutputTarget::to_file(log);
  auto spawned = platform::spawn(program, args, options);
  if (!spawned) return fail(Error("kan " + program.string() + " niet starten").with_cause(spawned.error()));
  auto status = spawned->process.wait();
  if (!status) return fail(status.error());
  if (!status->success()) {
    // On a nonzero exit, the text in the log becomes the error's cause, so the tool's own message
    // is shown.
    std::ifstream in(log);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fail(Error(program.filename().string() + " mislukt (" + status->describe() + ")").with_cause(said));
  }
  return {};
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The values of `key` in ffprobe's "key=value" lines, in order; a value that is no number fails.
Result<std::vector<double>> values_of(const std::string& text, const std::string& key) {
  std::vector<double> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 is a prefix test, so only lines that begin with "key=" count;
    // "start_time=0.021333" gives 0.021333.
    if (line.rfind(key + "=", 0) != 0) continue;
    const std::string value = line.substr(key.size() + 1);
    double v = 0.0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), v);
    // The whole value must parse. A value such as N/A, or one followed by extra text, fails the
    // whole call instead of being skipped.
    if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size())
      return fail("ffprobe gaf geen getal voor " + key + ": " + value);
    values.push_back(v);
  }
  return values;
}

} // namespace

Result<DecodedRecording> decode_recording(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                          std::uint32_t width, std::uint32_t height, std::uint32_t sample_rate,
                                          const std::filesystem::path& scratch) {
  const auto ffprobe = ffprobe_beside(ffmpeg);
  const auto log = scratch / "decode.log";
  const std::string input = path_argument(file);
  DecodedRecording decoded;
  decoded.sample_rate = sample_rate;

  const auto times_file = scratch / "frame_times.txt";
  if (auto ok = run(ffprobe,
                    {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time",
                     "-of", "default=noprint_wrappers=1", input},
                    times_file, log);
      !ok)
    return fail(ok.error());
  // best_effort_timestamp_time gives each frame's presentation time on the file's time line.
  auto times = values_of(read_all(times_file), "best_effort_timestamp_time");
  if (!times) return fail(times.error());
  decoded.frame_times = std::move(*times);

  const auto start_file = scratch / "audio_start.txt";
  if (auto ok = run(ffprobe,
                    {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_time", "-of",
                     "default=noprint_wrappers=1", input},
                    start_file, log);
      !ok)
    return fail(ok.error());
  auto start = values_of(read_all(start_file), "start_time");
  if (!start) return fail(start.error());
  // An empty list means ffprobe found no stream for a:0, so the file has no audio track.
  if (start->empty()) return fail("opname heeft geen geluidsspoor");
  decoded.audio_start = start->front();

  // Every decoded frame once, in presentation order, as ffprobe listed them.
  const auto grey_file = scratch / "frames.grey";
  // passthrough makes ffmpeg emit each decoded frame once, with none repeated or dropped, so the
  // means line up with ffprobe's times. gray is one byte per pixel, so a 64x36 frame is 2304
  // bytes.
  if (auto ok = run(ffmpeg,
                    {"-v", "error", "-nostdin", "-i", input, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                     "rawvideo", "-pix_fmt", "gray", "-"},
                    grey_file, log);
      !ok)
    return fail(ok.error());
  const std::string grey = read_all(grey_file);
  const std::size_t frame_bytes = std::size_t{width} * height;
  decoded.frame_means =
      frame_means(std::span(reinterpret_cast<const std::uint8_t*>(grey.data()), grey.size()), frame_bytes);
  // A different count, or leftover bytes, means the video is not width x height or the two
  // listings disagree. Pairing the means with the times would then be wrong.
  if (decoded.frame_means.size() != decoded.frame_times.size() || grey.size() % frame_bytes != 0)
    return fail("videoframes en tijden lopen uiteen: " + std::to_string(decoded.frame_means.size()) + " frames, " +
                std::to_string(decoded.frame_times.size()) + " tijden");

  const auto sound_file = scratch / "sound.f32";
  // -ac 1 mixes the audio down to one channel, and -ar resamples it to sample_rate, the rate that
  // find_clicks is given later.
  if (auto ok = run(ffmpeg,
                    {"-v", "error", "-nostdin", "-i", input, "-map", "0:a:0", "-ac", "1", "-ar",
                     std::to_string(sample_rate), "-f", "f32le", "-"},
                    sound_file, log);
      !ok)
    return fail(ok.error());
  const std::string sound = read_all(sound_file);
  // Trailing bytes that do not make a whole float are dropped. The rest is copied byte for byte
  // into floats.
  decoded.audio.resize(sound.size() / sizeof(float));
  std::memcpy(decoded.audio.data(), sound.data(), decoded.audio.size() * sizeof(float));
  return decoded;
}

} // namespace morvelle::synctest
