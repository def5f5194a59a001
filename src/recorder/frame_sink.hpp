#pragma once

#include <cstddef>
#include <span>

#include "common/error.hpp"
#include "platform/process.hpp"

namespace morvelle {

// Where the writer puts frame bytes: the encoder's standard input, or a test's recorder.
class FrameSink {
public:
  virtual ~FrameSink() = default;
  // Writes every byte; the error is the system's text.
  virtual Status write(std::span<const std::byte> bytes) = 0;
  // Ends the input, which lets the encoder finish its file.
  virtual void close() = 0;
};

// The write end of the pipe to the encoder.
class PipeSink final : public FrameSink {
public:
  explicit PipeSink(platform::PipeWriter pipe) : pipe_(std::move(pipe)) {}
  Status write(std::span<const std::byte> bytes) override { return pipe_.write_all(bytes); }
  void close() override { pipe_.close(); }

private:
  platform::PipeWriter pipe_;
};

} // namespace morvelle
