#include "audio/tap_writer.hpp"
#include "common/path_text.hpp"

#include <cerrno>
#include <string>
#include <utility>

namespace morvelle {

namespace {

std::FILE* open_for_writing(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

} // namespace

Result<TapWriter> TapWriter::create(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* file = open_for_writing(path);
  if (file == nullptr) {
    const int code = errno;
    return fail(Error("kan audio-opnamebestand niet maken: " + path_utf8(path))
                    .with_cause(system_error_text(code != 0 ? code : EIO)));
  }
  // The writer has its own buffer; a second one in stdio would only copy twice.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return TapWriter(file);
}

TapWriter::TapWriter(std::FILE* file)
    : file_(file), buffer_(std::make_unique<std::array<std::byte, kTapBufferBytes>>()) {}

TapWriter::TapWriter(TapWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)) {}

TapWriter& TapWriter::operator=(TapWriter&& other) noexcept {
  if (this != &other) {
    close();
    file_ = std::exchange(other.file_, nullptr);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

TapWriter::~TapWriter() { close(); }

void TapWriter::write_out() {
  if (used_ > 0 && file_ != nullptr) std::fwrite(buffer_->data(), 1, used_, file_);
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
