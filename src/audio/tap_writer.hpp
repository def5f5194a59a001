#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>

#include "audio/sample_format.hpp"
#include "common/error.hpp"

namespace morvelle {

inline constexpr std::size_t kTapBufferBytes = 65'536;

// The recording tap: a raw file of little-endian f32 samples written through a fixed 65,536-byte
// buffer. Appending allocates nothing; write failures are swallowed so the stream never stops
// for the file's sake. Move-only; the destructor flushes and closes.
class TapWriter {
public:
  // Creates (truncates) the file.
  static Result<TapWriter> create(const std::filesystem::path& path);

  TapWriter(TapWriter&& other) noexcept;
  TapWriter& operator=(TapWriter&& other) noexcept;
  TapWriter(const TapWriter&) = delete;
  TapWriter& operator=(const TapWriter&) = delete;
  ~TapWriter();

  // Appends every value converted to f32, in order.
  template <typename T> void append(std::span<const T> samples) {
    constexpr std::size_t kBytes = sizeof(float);
    std::size_t next = 0;
    while (next < samples.size()) {
      if (used_ + kBytes > kTapBufferBytes) write_out();
      const std::size_t room = (kTapBufferBytes - used_) / kBytes;
      const std::size_t take = std::min(room, samples.size() - next);
      std::byte* out = buffer_->data() + used_;
      for (std::size_t i = 0; i < take; ++i, out += kBytes)
        store_le(sample_to_f32(samples[next + i]), out);
      used_ += take * kBytes;
      next += take;
    }
  }

  // Writes out the buffered bytes and asks the system to pass them on; errors are ignored.
  void flush();

private:
  TapWriter(std::FILE* file);
  static void store_le(float value, std::byte* out) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    std::memcpy(out, &bits, sizeof bits);
  }
  // Hands the buffer to the file; a failed write drops those bytes.
  void write_out();
  void close();

  std::FILE* file_ = nullptr;
  std::unique_ptr<std::array<std::byte, kTapBufferBytes>> buffer_;
  std::size_t used_ = 0;
};

} // namespace morvelle
