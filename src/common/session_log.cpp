#include "common/session_log.hpp"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/local_time.hpp"
#include "common/path_text.hpp"

namespace morvelle {

namespace {

constexpr const char* kStampPattern = "%Y-%m-%d %H:%M:%S ";

std::string local_stamp() { return format_local_now(kStampPattern); }

// Opens the file to append to, made when missing.
std::FILE* open_file(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

unsigned long current_process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

} // namespace

SessionLog::SessionLog(std::filesystem::path path, std::uintmax_t cap, StampFn stamp)
    : path_(std::move(path)), cap_(cap), stamp_(stamp ? std::move(stamp) : StampFn(local_stamp)) {}

SessionLog::~SessionLog() = default;

std::filesystem::path SessionLog::previous_path(const std::filesystem::path& path) {
  std::filesystem::path previous = path;
  previous.replace_filename(path.stem().native() + std::filesystem::path(".1").native() + path.extension().native());
  return previous;
}

Result<std::unique_ptr<SessionLog>> SessionLog::open(std::filesystem::path path, std::uintmax_t cap, StampFn stamp) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("kan map " + path_utf8(path.parent_path()) + " niet maken: " + ec.message());
  std::unique_ptr<SessionLog> log(new SessionLog(std::move(path), cap, std::move(stamp)));
  if (auto started = log->start_file(); !started) return fail(started.error());
  return log;
}

// Moves a full or earlier file aside (only a regular file: never a device someone put there) and
// opens the log. The move replaces the previous file only when it succeeds; it fails on Windows
// while another copy of the program writes the file, and then this copy appends to it, its lines
// marked as its own. A shared file that is full stops this copy's log rather than outgrowing the cap.
Status SessionLog::start_file() {
  file_.reset();
  std::error_code ec;
  std::error_code moved;
  if (std::filesystem::is_regular_file(path_, ec) && std::filesystem::file_size(path_, ec) > 0 && !ec)
    std::filesystem::rename(path_, previous_path(path_), moved);
  const bool held = static_cast<bool>(moved);
  if (held) marker_ = "[proces " + std::to_string(current_process_id()) + "] ";
  errno = 0;
  file_.reset(open_file(path_));
  if (!file_) return std::unexpected(write_error(errno));
  size_ = std::filesystem::is_regular_file(path_, ec) ? std::filesystem::file_size(path_, ec) : 0;
  if (ec) size_ = 0;
  if (held && size_ >= cap_) {
    file_.reset();
    return fail(Error("kan " + path_utf8(path_) + " niet opzijzetten").with_cause(moved.message()));
  }
  return {};
}

Error SessionLog::write_error(int errno_value) const {
  Error error("kan " + path_utf8(path_) + " niet schrijven");
  if (errno_value != 0) return std::move(error).with_cause(system_error_text(errno_value));
  return error;
}

Status SessionLog::append(std::string_view bytes) {
  errno = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t n = std::fwrite(bytes.data() + done, 1, bytes.size() - done, file_.get());
    if (n == 0) return std::unexpected(write_error(errno));
    done += n;
  }
  if (std::fflush(file_.get()) != 0) return std::unexpected(write_error(errno));
  size_ += bytes.size();
  return {};
}

Status SessionLog::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!file_) return {};
  std::string stamped;
  for (const char c : text) {
    if (at_line_start_ && c != '\n') stamped += stamp_() + marker_;
    at_line_start_ = c == '\n';
    stamped += c;
  }
  // A piece longer than a whole file keeps its beginning.
  if (stamped.size() > cap_) {
    stamped.resize(static_cast<std::size_t>(cap_));
    stamped.back() = '\n';
    at_line_start_ = true;
  }
  Status done;
  if (size_ > 0 && size_ + stamped.size() > cap_) done = start_file();
  if (done) done = append(stamped);
  if (!done) file_.reset();
  return done;
}

} // namespace morvelle
