/*
 * Opens the tap file for binary writing with stdio buffering off and sends the writer's own buffer
 * through a replaceable write function. write_out empties that buffer, flush adds an fflush, and
 * close flushes before closing the FILE. The move operations null the source's FILE, so a
 * moved-from writer never closes it.
 */
#include "audio/tap_writer.hpp"
#include "common/path_text.hpp"

#include <cerrno>
#include <string>
#include <utility>

namespace morvelle {

namespace {

std::FILE* open_for_writing(const std::filesystem::path& path) {
#ifdef _WIN32
  // On Windows the path's wide characters are passed as they are.
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

} // namespace

Result<TapWriter> TapWriter::create(const std::filesystem::path& path, FileWrite write) {
  // errno is cleared first, so a failure that leaves it unset is reported as EIO rather than as an
  // older error.
  errno = 0;
  std::FILE* file = open_for_writing(path);
  if (file == nullptr) {
    const int code = errno;
    return fail(Error("kan audio-opnamebestand niet maken: " + path_utf8(path))
                    .with_cause(system_error_text(code != 0 ? code : EIO)));
  }
  // The writer has its own buffer; a second one in stdio would only copy twice.
  std::setvbuf(file, nullptr, _IONBF, 0);
  if (!write)
    write = [](const std::byte* data, std::size_t size, std::FILE* out) { return std::fwrite(data, 1, size, out); };
  return TapWriter(file, std::move(write));
}

TapWriter::TapWriter(std::FILE* file, FileWrite write)
    : file_(file), write_(std::move(write)), buffer_(std::make_unique<std::array<std::byte, kTapBufferBytes>>()) {}

TapWriter::TapWriter(TapWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), write_(std::move(other.write_)), buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)) {}

TapWriter& TapWriter::operator=(TapWriter&& other) noexcept {
  if (this != &other) {
    // The file held so far is flushed and closed before the other's is taken over.
    close();
    file_ = std::exchange(other.file_, nullptr);
    write_ = std::move(other.write_);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

TapWriter::~TapWriter() { close(); }

void TapWriter::write_out() {
  // A short write that made progress is continued; one that made none gives those bytes up.
  for (std::size_t done = 0; file_ != nullptr && done < used_;) {
    const std::size_t wrote = write_(buffer_->data() + done, used_ - done, file_);
    // A call that wrote nothing ends the loop, so a failing disk cannot make it spin.
    if (wrote == 0) break;
    done += wrote;
  }
  // Reset even after a failed write: the unwritten bytes are discarded and the buffer is free
  // again.
  used_ = 0;
}

void TapWriter::flush() {
  write_out();
  if (file_ != nullptr) std::fflush(file_);
}

void TapWriter::close() {
  if (file_ == nullptr) return;
  flush();
  std::fclose(file_);
  file_ = nullptr;
}

} // namespace morvelle
