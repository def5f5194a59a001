#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>

#include "audio/sample_format.hpp"
#include "common/error.hpp"

namespace morvelle {

inline constexpr std::size_t kTapBufferBytes = 65'536;

// The recording tap: a raw file of little-endian f32 samples written through a fixed 65,536-byte
// buffer. Appending allocates nothing; write failures are swallowed so the stream never stops
// for the file's sake. Move-only; the destructor flushes and closes.
class TapWriter {
public:
  // How the bytes reach the file: returns how many were written (fwrite's contract). Tests put
  // a slow disk here.
  using FileWrite = std::function<std::size_t(const std::byte* data, std::size_t size, std::FILE* file)>;

  // Creates (truncates) the file; `write` defaults to fwrite.
  static Result<TapWriter> create(const std::filesystem::path& path, FileWrite write = {});

  TapWriter(TapWriter&& other) noexcept;
  TapWriter& operator=(TapWriter&& other) noexcept;
  TapWriter(const TapWriter&) = delete;
  TapWriter& operator=(const TapWriter&) = delete;
  ~TapWriter();

  // Appends every value converted to f32, in order.
  template <typename T> void append(std::span<const T> samples) {
    // Converted a block at a time (so the conversions can run side by side), then copied.
    constexpr std::size_t kBlock = 64;
    float block[kBlock];
    std::size_t next = 0;
    while (next < samples.size()) {
      const std::size_t room = (kTapBufferBytes - used_) / sizeof(float);
      if (room == 0) {
        write_out();
        continue;
      }
      if constexpr (std::is_same_v<T, float>) {
        // Already f32: straight into the buffer.
        const std::size_t take = std::min(room, samples.size() - next);
        store_le(samples.subspan(next, take), buffer_->data() + used_);
        used_ += take * sizeof(float);
        next += take;
        continue;
      }
      const std::size_t take = std::min({room, samples.size() - next, kBlock});
      if (take == kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i)
          block[i] = sample_to_f32(samples[next + i]);
      } else {
        for (std::size_t i = 0; i < take; ++i)
          block[i] = sample_to_f32(samples[next + i]);
      }
      store_le(std::span<const float>(block, take), buffer_->data() + used_);
      used_ += take * sizeof(float);
      next += take;
    }
  }

  // Writes out the buffered bytes and asks the system to pass them on; errors are ignored.
  void flush();
  // Flushes and closes the file; appending afterwards does nothing.
  void close();

private:
  TapWriter(std::FILE* file, FileWrite write);
  static void store_le(std::span<const float> values, std::byte* out) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, values.data(), values.size_bytes());
    } else {
      for (const float value : values) {
        const auto bits = std::byteswap(std::bit_cast<std::uint32_t>(value));
        std::memcpy(out, &bits, sizeof bits);
        out += sizeof bits;
      }
    }
  }
  // Hands the buffer to the file; a failed write drops those bytes.
  void write_out();

  std::FILE* file_ = nullptr;
  FileWrite write_;
  std::unique_ptr<std::array<std::byte, kTapBufferBytes>> buffer_;
  std::size_t used_ = 0;
};

} // namespace morvelle
