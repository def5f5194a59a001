#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "common/clock.hpp"
#include "recorder/frame_sink.hpp"

namespace morvelle {

// How long the writer's write in progress has been going on, told from the writer thread to the
// frame loop: an encoder that stops reading shows as a write that does not end.
class WriteWatch {
public:
  void begin(Instant now) { started_.store(now.time_since_epoch().count(), std::memory_order_relaxed); }
  void end() { started_.store(kIdle, std::memory_order_relaxed); }
  // Nothing while no write is in progress.
  std::optional<Nanos> busy_for(Instant now) const {
    const auto started = started_.load(std::memory_order_relaxed);
    if (started == kIdle) return std::nullopt;
    return std::chrono::duration_cast<Nanos>(now - Instant(Instant::duration(started)));
  }

private:
  static constexpr Instant::rep kIdle = std::numeric_limits<Instant::rep>::min();
  std::atomic<Instant::rep> started_{kIdle};
};

// A sink whose writes the watch follows.
class WatchedSink final : public FrameSink {
public:
  WatchedSink(FrameSink& inner, WriteWatch& watch) : inner_(inner), watch_(watch) {}
  Status write(std::span<const std::byte> bytes) override {
    watch_.begin(MonoClock::now());
    auto written = inner_.write(bytes);
    watch_.end();
    return written;
  }
  void close() override { inner_.close(); }

private:
  FrameSink& inner_;
  WriteWatch& watch_;
};

} // namespace morvelle
