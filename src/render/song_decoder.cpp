/*
 * Runs the ffmpeg program as a child process to turn a song's first sound stream into a raw file
 * of little-endian 32-bit floats at the render's sample rate and channel count. decode_song checks
 * the file, starts the decoder with decode_arguments and checks `cancelled` every 100 ms while it
 * runs. It then reads the decoder's messages from the log file and deletes that file. Known
 * phrases in the log map to a Dutch error, and otherwise the frame count comes from the raw file's
 * size. probe_song_seconds gets the song's length from a run that decodes nothing, and
 * RawSoundReader reads the raw file in order afterwards.
 */
#include "render/song_decoder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/path_text.hpp"
#include "platform/process.hpp"
#include "recorder/encoder_command.hpp"
#include "render/song_timeline.hpp"

namespace morvelle {

namespace {

// Shows up when `-map 0:a:0` finds no sound stream in the song.
constexpr std::string_view kNoStreamText = "matches no streams";
constexpr std::string_view kDiskFullText = "No space left on device";
// How often a running decode asks whether the render was cancelled.
constexpr auto kCancelPollInterval = std::chrono::milliseconds(100);
// Used after the song's name both for a zero-byte file and for a decode that gives no whole render
// frame.
constexpr const char* kEmptySongText = " is leeg: geen geluid om te renderen";
constexpr std::string_view kDurationTag = "Duration: ";
// What the resampler says when a layout has no rule for the way down to stereo.
constexpr std::string_view kNoDownmixTexts[] = {"Rematrix is needed", "Cannot rematrix", "Unsupported channel layout"};
constexpr double kSecondsPerMinute = 60.0;
constexpr double kSecondsPerHour = 3600.0;

// On Windows the wide-character call is used, so non-ANSI file names still open.
std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

// A log that cannot be opened gives an empty string, which the log checks then treat as saying
// nothing.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Errors are ignored because the file may never have been created.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A line of the decoder's running statistics ("size=  1024kB time=00:00:05.00 bitrate=...") or its
// closing summary of any failure: neither says why it failed.
bool says_nothing(const std::string& line) {
  // For example, "size=  1024kB time=00:00:05.00 bitrate=..." is skipped, while a line that holds
  // only "time=" is kept.
  return (line.find("time=") != std::string::npos && line.find("size=") != std::string::npos) ||
         line == "Conversion failed!";
}

Error unreadable(const std::filesystem::path& song) { return Error("kan " + path_utf8(song) + " niet lezen"); }

} // namespace

// `-vn` drops any picture, and `-ac`/`-ar` resample to the render's format. Raw f32le output has
// no header, so the file size alone gives the frame count. `-y` replaces a stale raw file.
std::vector<std::string> decode_arguments(const std::filesystem::path& song, const std::filesystem::path& raw_path) {
  return {"-nostdin",
          "-hide_banner",
          "-y",
          "-i",
          path_argument(song),
          "-map",
          "0:a:0",
          "-vn",
          "-ac",
          std::to_string(kRenderChannels),
          "-ar",
          std::to_string(kRenderSampleRate),
          "-f",
          "f32le",
          path_argument(raw_path)};
}

bool log_says_no_sound(const std::string& log) { return log.find(kNoStreamText) != std::string::npos; }

std::optional<double> duration_in_log(const std::string& log) {
  const auto at = log.find(kDurationTag);
  if (at == std::string::npos) return std::nullopt;
  unsigned hours = 0;
  unsigned minutes = 0;
  double seconds = 0.0;
  // "Duration: N/A" fails at `%u`, so it gives no length rather than zero.
  if (std::sscanf(log.c_str() + at + kDurationTag.size(), "%u:%u:%lf", &hours, &minutes, &seconds) != 3)
    return std::nullopt;
  // For example, "00:01:02.50" gives 0*3600 + 1*60 + 2.5 = 62.5 seconds.
  return hours * kSecondsPerHour + minutes * kSecondsPerMinute + seconds;
}

std::optional<double> probe_song_seconds(const std::filesystem::path& ffmpeg, const std::filesystem::path& song,
                                         const std::filesystem::path& log_path) {
  platform::SpawnOptions options;
  options.stderr_target = platform::OutputTarget::to_file(log_path);
  // Nothing decoded: the decoder tells what the input holds and ends.
  auto spawned = platform::spawn(
      ffmpeg, {"-nostdin", "-hide_banner", "-i", path_argument(song), "-t", "0", "-f", "null", "-"}, options);
  // With no decoder there is no length, and the caller then skips its disk-space check.
  if (!spawned) return std::nullopt;
  (void)spawned->process.wait();
  // The exit status is not checked, because the log holds the Duration line whichever way the run
  // ended.
  const std::string log = read_text(log_path);
  remove_quietly(log_path);
  return duration_in_log(log);
}

bool log_says_no_downmix(const std::string& log) {
  for (const auto text : kNoDownmixTexts)
    if (log.find(text) != std::string::npos) return true;
  return false;
}

bool log_says_disk_full(const std::string& log) { return log.find(kDiskFullText) != std::string::npos; }

std::string log_reason(const std::string& log) {
  std::string last;
  // Progress comes as lines ended by a carriage return alone, redrawn in place; each counts apart.
  std::size_t start = 0;
  while (start < log.size()) {
    // A missing terminator (npos) is clamped to the end. The pair "\r\n" yields an empty piece
    // between the two characters, and that piece is skipped.
    const std::size_t end = std::min(log.find_first_of("\r\n", start), log.size());
    std::string line = log.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    // The disk-full line wins even if later lines follow, because those lines only describe what
    // failed after it.
    if (line.find(kDiskFullText) != std::string::npos) return line;
    if (!line.empty() && !says_nothing(line)) last = line;
  }
  return last;
}

Result<DecodedSong> decode_song(const std::filesystem::path& ffmpeg, const std::filesystem::path& song,
                                const std::filesystem::path& raw_path, const std::filesystem::path& log_path,
                                const std::function<bool()>& cancelled) {
  std::error_code error;
  // The error code tells a failed stat apart from a path that is not a regular file.
  if (!std::filesystem::is_regular_file(song, error))
    return fail(unreadable(song).with_cause(error ? error.message() : "geen bestand"));
  // The size check only applies when the size query worked; otherwise the decode goes ahead and
  // reports what it finds.
  if (std::filesystem::file_size(song, error) == 0 && !error) return fail(path_utf8(song) + kEmptySongText);

  platform::SpawnOptions options;
  options.stderr_target = platform::OutputTarget::to_file(log_path);
  auto spawned = platform::spawn(ffmpeg, decode_arguments(song, raw_path), options);
  if (!spawned) return fail(Error("kan FFmpeg niet starten").with_cause(spawned.error()));
  // A long song takes a while to decode; a cancelled render must not wait for it.
  Result<std::optional<platform::ExitStatus>> ended = std::optional<platform::ExitStatus>();
  while (ended && !*ended) {
    if (cancelled && cancelled()) {
      // The child is reaped before its files are removed, since it may still have them open.
      spawned->process.kill();
      (void)spawned->process.wait();
      remove_quietly(log_path);
      remove_quietly(raw_path);
      return fail(kDecodeCancelledText);
    }
    ended = spawned->process.wait_for(kCancelPollInterval);
  }
  if (!ended) return fail(Error("kan FFmpeg niet volgen").with_cause(ended.error()));
  // The loop only leaves with `ended` holding a status, so `status` is always engaged here.
  const std::optional<platform::ExitStatus> status = *ended;
  const std::string log = read_text(log_path);
  remove_quietly(log_path);
  if (!status->success()) {
    remove_quietly(raw_path);
    if (log_says_no_sound(log)) return fail(path_utf8(song) + " bevat geen geluid");
    if (log_says_no_downmix(log))
      return fail(Error("kan het geluid van " + path_utf8(song) + " niet naar stereo omzetten")
                      .with_cause("onbekende indeling van de kanalen"));
    const std::string reason = log_reason(log);
    // The song was read; what it was read into did not fit.
    if (log_says_disk_full(log))
      return fail(
          Error("geen ruimte voor het geluid van " + path_utf8(song) + " in " + path_utf8(raw_path.parent_path()))
              .with_cause(reason));
    return fail(unreadable(song).with_cause(reason.empty() ? status->describe() : reason));
  }

  const auto bytes = std::filesystem::file_size(raw_path, error);
  if (error) {
    remove_quietly(raw_path);
    return fail(unreadable(song).with_cause(error.message()));
  }
  // For example, with 2 channels, 8000 bytes / (4 * 2) gives 1000 sample frames. Trailing bytes
  // short of a whole frame are dropped.
  DecodedSong decoded{raw_path, bytes / (sizeof(float) * kRenderChannels)};
  // A sound shorter than one render frame counts as empty.
  if (render_frame_count(decoded.sample_frames) == 0) {
    remove_quietly(raw_path);
    return fail(path_utf8(song) + kEmptySongText);
  }
  return decoded;
}

Result<RawSoundReader> RawSoundReader::open(const std::filesystem::path& raw_path) {
  std::FILE* file = open_for_reading(raw_path);
  if (file == nullptr)
    return fail(Error("kan " + path_utf8(raw_path) + " niet openen").with_cause(system_error_text(errno)));
  return RawSoundReader(file);
}

RawSoundReader& RawSoundReader::operator=(RawSoundReader&& other) noexcept {
  if (this != &other) {
    // Self-move is guarded so that the file is not closed and then taken from itself.
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

RawSoundReader::~RawSoundReader() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<std::size_t> RawSoundReader::read(std::span<float> into) {
  // A short count without an error flag means end of file. It is returned as is, so 0 means
  // nothing is left.
  const std::size_t got = std::fread(into.data(), sizeof(float), into.size(), file_);
  if (got < into.size() && std::ferror(file_) != 0) return fail("kan het gedecodeerde geluid niet lezen");
  return got;
}

} // namespace morvelle
