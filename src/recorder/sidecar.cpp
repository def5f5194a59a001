#include "recorder/sidecar.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace morvelle {

namespace {

constexpr std::string_view kFormatLine = "morvelle-recording 1";
constexpr const char* kNotASidecar = "geen opname-notitie van Morvelle";
constexpr const char* kIncomplete = "opname-notitie is onvolledig";
constexpr const char* kUnreadable = "kan opname-notitie niet lezen";
constexpr const char* kUnwritable = "kan opname-notitie niet schrijven";

template <typename T> bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string error_code_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

} // namespace

std::optional<double> sidecar_time_scale(const RecordingSidecar& sidecar) {
  if (sidecar.frames_written == 0 || sidecar.fps == 0) return std::nullopt;
  const double encoded = static_cast<double>(sidecar.frames_written) / sidecar.fps;
  const double picture = std::chrono::duration<double>(sidecar.picture_length).count();
  if (picture <= encoded) return std::nullopt;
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
    if (key == "sample_rate") {
      have_rate = parse_number(value, s.sample_rate) && s.sample_rate > 0;
    } else if (key == "channels") {
      have_channels = parse_number(value, s.channels) && s.channels > 0;
    } else if (key == "fps") {
      have_fps = parse_number(value, s.fps) && s.fps > 0;
    } else if (key == "audio_skip_ns" && parse_number(value, nanos) && nanos >= 0) {
      s.audio_skip = Nanos(nanos);
    } else if (key == "frames_written") {
      if (!parse_number(value, s.frames_written)) s.frames_written = 0;
    } else if (key == "picture_ns" && parse_number(value, nanos) && nanos >= 0) {
      s.picture_length = Nanos(nanos);
    }
  }
  if (!have_rate || !have_channels || !have_fps) return fail(kIncomplete);
  return s;
}

Status write_sidecar(const std::filesystem::path& path, const RecordingSidecar& sidecar) {
  auto fresh = path;
  fresh += ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << format_sidecar(sidecar);
    out.close();
    if (!out) {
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
  return {};
}

Result<RecordingSidecar> read_sidecar(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(kUnreadable);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parse_sidecar(text);
}

} // namespace morvelle
