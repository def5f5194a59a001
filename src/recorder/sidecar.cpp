/*
 * Saves and loads the small text note a running recording keeps beside its files. format_sidecar
 * and parse_sidecar turn the struct into "key=value" lines under a format line and back, rejecting
 * values no recording can have. write_sidecar replaces the note atomically through a synced ".new"
 * file and a rename. read_sidecar reads at most one byte past the size limit before parsing.
 * sidecar_time_scale derives the stretch a recovery needs from the frame count, the frame rate and
 * the noted picture length.
 */
#include "recorder/sidecar.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/file_sync.hpp"

namespace morvelle {

namespace {

constexpr std::string_view kFormatLine = "morvelle-recording 1";
constexpr const char* kNotASidecar = "geen opname-notitie van Morvelle";
constexpr const char* kIncomplete = "opname-notitie is onvolledig";
constexpr const char* kUnreadable = "kan opname-notitie niet lezen";
constexpr const char* kUnwritable = "kan opname-notitie niet schrijven";
constexpr const char* kTooLarge = "opname-notitie is te groot";
constexpr const char* kOutOfRange = "opname-notitie bevat onmogelijke waarden";

// What a recording can be: anything outside these is damage, not a recording.
constexpr std::uint32_t kMaxSampleRate = 768'000;
constexpr std::uint16_t kMaxChannels = 64;
constexpr std::uint32_t kMaxFps = 1'000;
// 366 days in nanoseconds, about 3.2e16, which fits an int64 with room to spare.
constexpr std::int64_t kMaxNanos = std::int64_t{366} * 24 * 3600 * 1'000'000'000; // a year
// A year of frames at the highest frame rate allowed, about 3.2e10.
constexpr std::uint64_t kMaxFrames = std::uint64_t{366} * 24 * 3600 * kMaxFps;
// The stretch a writer that fell behind can need: it keeps at least this share of the ticks.
constexpr double kMaxTimeScale = 1'000.0;

// The whole text must be consumed: "12x", an empty text, a leading space or "+" all fail. A value
// too large for T fails too, so it reads as absent, not as out of range.
template <typename T> bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string error_code_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

} // namespace

// Example: 300 frames at 30 fps are 10 s encoded; a picture length of 12 s gives 1.2. A length of
// 10 s or less, or above 10 000 s, gives none.
std::optional<double> sidecar_time_scale(const RecordingSidecar& sidecar) {
  if (sidecar.frames_written == 0 || sidecar.fps == 0) return std::nullopt;
  const double encoded = static_cast<double>(sidecar.frames_written) / sidecar.fps;
  const double picture = std::chrono::duration<double>(sidecar.picture_length).count();
  if (picture <= encoded || picture > encoded * kMaxTimeScale) return std::nullopt;
  return picture / encoded;
}

std::string format_sidecar(const RecordingSidecar& s) {
  std::ostringstream out;
  out << kFormatLine << "\n";
  out << "sample_rate=" << s.sample_rate << "\n";
  out << "channels=" << s.channels << "\n";
  out << "fps=" << s.fps << "\n";
  if (s.audio_skip) out << "audio_skip_ns=" << s.audio_skip->count() << "\n";
  out << "frames_written=" << s.frames_written << "\n";
  out << "picture_ns=" << s.picture_length.count() << "\n";
  return out.str();
}

// The first line must match exactly, so a trailing "\r" rejects the note. Lines without "=" and
// unknown keys are skipped, and a repeated key keeps its last value.
Result<RecordingSidecar> parse_sidecar(std::string_view text) {
  const auto first_end = text.find('\n');
  if (text.substr(0, first_end) != kFormatLine) return fail(kNotASidecar);
  RecordingSidecar s;
  bool have_rate = false, have_channels = false, have_fps = false;
  std::string_view rest = first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    std::int64_t nanos = 0;
    bool in_range = true;
    if (key == "sample_rate") {
      // A zero or unparsable rate leaves the field missing rather than out of range; a later valid
      // line can still supply it.
      have_rate = parse_number(value, s.sample_rate) && s.sample_rate > 0;
      in_range = !have_rate || s.sample_rate <= kMaxSampleRate;
    } else if (key == "channels") {
      have_channels = parse_number(value, s.channels) && s.channels > 0;
      in_range = !have_channels || s.channels <= kMaxChannels;
    } else if (key == "fps") {
      have_fps = parse_number(value, s.fps) && s.fps > 0;
      in_range = !have_fps || s.fps <= kMaxFps;
    } else if (key == "audio_skip_ns" && parse_number(value, nanos)) {
      in_range = nanos >= 0 && nanos <= kMaxNanos;
      s.audio_skip = Nanos(nanos);
    } else if (key == "frames_written") {
      if (!parse_number(value, s.frames_written)) s.frames_written = 0;
      in_range = s.frames_written <= kMaxFrames;
    } else if (key == "picture_ns" && parse_number(value, nanos)) {
      in_range = nanos >= 0 && nanos <= kMaxNanos;
      s.picture_length = Nanos(nanos);
    }
    // Stops at the first impossible value and carries that whole line as the cause.
    if (!in_range) return fail(Error(kOutOfRange).with_cause(std::string(line)));
  }
  if (!have_rate || !have_channels || !have_fps) return fail(kIncomplete);
  return s;
}

Status write_sidecar(const std::filesystem::path& path, const RecordingSidecar& sidecar) {
  // The ".new" name is the same one the recovery removes along with the note.
  auto fresh = path;
  fresh += ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << format_sidecar(sidecar);
    out.close();
    // On the disk before it replaces the last one, so a power cut never leaves an empty note.
    if (!out || !platform::sync_file(fresh)) {
      std::error_code ignored;
      std::filesystem::remove(fresh, ignored);
      return fail(kUnwritable);
    }
  }
  std::error_code ec;
  std::filesystem::rename(fresh, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
    return fail(Error(kUnwritable).with_cause(error_code_text(ec)));
  }
  (void)platform::sync_folder(path.parent_path());
  return {};
}

Result<RecordingSidecar> read_sidecar(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(kUnreadable);
  // One byte more than a note may have tells a note that is too large without reading it all.
  std::string text(kMaxSidecarBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return fail(kUnreadable);
  // A short read sets failbit but not badbit, so a note smaller than the buffer is kept with its
  // true length.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A file of exactly 4096 bytes is read; one of 4097 bytes or more fails here.
  if (text.size() > kMaxSidecarBytes) return fail(kTooLarge);
  return parse_sidecar(text);
}

} // namespace morvelle
