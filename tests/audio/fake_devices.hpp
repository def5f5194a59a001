#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_messages.hpp"
#include "audio/device_source.hpp"

namespace morvelle::test {

// Simulated monotonic time, safe to read from any thread; moved only by the fake source's wait.
class SimClock {
public:
  Instant now() const { return Instant(Nanos(nanos_.load())); }
  NowFn fn() {
    return [this] { return now(); };
  }
  void advance_to(Instant t) { nanos_.store(std::max(nanos_.load(), t.time_since_epoch().count())); }

private:
  std::atomic<std::int64_t> nanos_{std::chrono::nanoseconds(std::chrono::seconds(1000)).count()};
};

// A device of the fake system: it plays a sine of `frequency` with an amplitude per channel into
// every stream opened on it, in its own format.
struct FakeDevice {
  StreamFormat format{48000, 2, SampleFormat::F32};
  std::vector<float> amplitudes{0.5f, 0.25f}; // per channel, cycled
  double frequency = 440.0;
  Nanos start_delay{0};   // a new stream delivers nothing for this long
  bool lost = false;      // its streams have ended (removed, or its format changed)
  bool stalled = false;   // its streams deliver nothing, with no error
  std::string open_error; // when not empty, opening fails with this
  std::string read_error; // when not empty, reading a stream opened now fails with this (not lost)
};

inline constexpr Nanos kFakePeriod{10'000'000}; // one packet per 10 ms

// What a capture did with a fake source.
struct FakeRecord {
  std::atomic<int> opens{0};
  std::atomic<int> live_streams{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> opening{false};
};

// The devices of a fake system as a capture source. Time is simulated: each wait moves the clock
// on by its timeout (or to the next scripted event). Scripted events change the devices; one that
// returns true also sends a device-change notification.
class FakeSource final : public DeviceSource {
public:
  explicit FakeSource(SimClock& clock) : clock_(clock) {}

  // Configuration, before the capture starts or from scripted events.
  std::map<std::string, FakeDevice> devices;
  std::string default_name = "speakers";
  void at(Nanos after_start, std::function<bool()> event) { script_.emplace(start_ + after_start, std::move(event)); }
  void stop_at(Nanos after_start) { end_ = start_ + after_start; }
  // Real time each wait takes (lets a capture thread breathe) and each open takes.
  Nanos real_wait{0};
  Nanos real_open{0};

  // What the capture did; kept apart, since a capture thread owns (and destroys) its source.
  std::shared_ptr<FakeRecord> record = std::make_shared<FakeRecord>();

  // A notification from another thread.
  void notify_change() {
    std::lock_guard lock(mutex_);
    change_pending_ = true;
    wake_.notify_all();
  }

  Result<std::unique_ptr<DeviceStream>> open_default() override;
  bool is_default(const DeviceStream& stream) override;
  Wake wait(Nanos timeout) override;
  void close() override { record->closed = true; }
  void request_stop() override {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }

private:
  friend class FakeStream;
  SimClock& clock_;
  const Instant start_ = clock_.now();
  std::optional<Instant> end_;
  std::multimap<Instant, std::function<bool()>> script_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool change_pending_ = false;
};

// A stream on one fake device: the device's sine, in packets of 10 ms, for the simulated time
// since it opened.
class FakeStream final : public DeviceStream {
public:
  FakeStream(FakeSource& source, std::string name, Instant opened_at)
      : source_(source), name_(std::move(name)), device_(source.devices.at(name_)),
        delivers_from_(opened_at + device_.start_delay) {
    ++source_.record->live_streams;
  }
  ~FakeStream() override { --source_.record->live_streams; }

  const std::string& name() const { return name_; }
  StreamFormat format() const override { return device_.format; }
  bool lost() const override { return source_.devices.at(name_).lost; }
  bool delivers_continuously() const override { return true; }

  Status read(PacketSink& sink) override {
    if (lost()) return fail("fake device " + name_ + " is gone");
    if (!device_.read_error.empty()) return fail(device_.read_error);
    const Instant now = source_.clock_.now();
    if (source_.devices.at(name_).stalled) {
      // When it comes back it delivers from then on, with nothing of the stall.
      delivers_from_ = now;
      produced_ = 0;
      return {};
    }
    if (now < delivers_from_) return {};
    const std::uint32_t rate = device_.format.sample_rate;
    const auto due = static_cast<std::uint64_t>((now - delivers_from_).count()) * rate / 1'000'000'000;
    const std::uint64_t period = static_cast<std::uint64_t>(kFakePeriod.count()) * rate / 1'000'000'000;
    while (produced_ + period <= due) {
      fill(period);
      sink.on_packet({bytes_.data(), static_cast<std::size_t>(period), false});
      produced_ += period;
    }
    return {};
  }

private:
  void fill(std::uint64_t frames) {
    const StreamFormat& f = device_.format;
    bytes_.resize(frames * f.channels * 8);
    std::byte* out = bytes_.data();
    for (std::uint64_t i = 0; i < frames; ++i) {
      const double phase = 2.0 * std::numbers::pi * device_.frequency * static_cast<double>(produced_ + i) /
                           static_cast<double>(f.sample_rate);
      for (std::uint16_t c = 0; c < f.channels; ++c) {
        const double x = device_.amplitudes[c % device_.amplitudes.size()] * std::sin(phase);
        out = put(out, x);
      }
    }
  }
  std::byte* put(std::byte* out, double x) const {
    const auto store = [&](auto value) {
      std::memcpy(out, &value, sizeof value);
      return out + sizeof value;
    };
    switch (device_.format.sample_format) {
    case SampleFormat::I16: return store(static_cast<std::int16_t>(std::lround(x * 32767.0)));
    case SampleFormat::U16: return store(static_cast<std::uint16_t>(std::lround(x * 32768.0 + 32768.0)));
    case SampleFormat::I32: return store(static_cast<std::int32_t>(std::lround(x * 2147483647.0)));
    default: return store(static_cast<float>(x));
    }
  }

  FakeSource& source_;
  std::string name_;
  FakeDevice device_; // as it was when the stream opened
  Instant delivers_from_;
  std::uint64_t produced_ = 0;
  std::vector<std::byte> bytes_;
};

inline Result<std::unique_ptr<DeviceStream>> FakeSource::open_default() {
  record->opening = true;
  if (real_open > Nanos(0)) std::this_thread::sleep_for(real_open);
  record->opening = false;
  ++record->opens;
  const auto found = devices.find(default_name);
  if (found == devices.end() || found->second.lost) return fail(kNoDefaultOutput);
  if (!found->second.open_error.empty()) return fail(found->second.open_error);
  return std::unique_ptr<DeviceStream>(std::make_unique<FakeStream>(*this, default_name, clock_.now()));
}

inline bool FakeSource::is_default(const DeviceStream& stream) {
  return static_cast<const FakeStream&>(stream).name() == default_name;
}

inline Wake FakeSource::wait(Nanos timeout) {
  {
    std::unique_lock lock(mutex_);
    if (real_wait > Nanos(0)) wake_.wait_for(lock, real_wait, [&] { return stop_ || change_pending_; });
    if (stop_) return Wake::Stop;
    if (change_pending_) {
      change_pending_ = false;
      return Wake::DeviceChanged;
    }
  }
  if (end_ && clock_.now() >= *end_) return Wake::Stop;
  Instant until = clock_.now() + timeout;
  if (end_) until = std::min(until, *end_);
  if (!script_.empty()) until = std::min(until, script_.begin()->first);
  clock_.advance_to(until);
  bool changed = false;
  while (!script_.empty() && script_.begin()->first <= clock_.now()) {
    auto event = script_.extract(script_.begin());
    changed = event.mapped()() || changed;
  }
  return changed ? Wake::DeviceChanged : Wake::Data;
}

} // namespace morvelle::test
