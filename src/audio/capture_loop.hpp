#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_shared.hpp"
#include "audio/clock_drift.hpp"
#include "audio/device_source.hpp"
#include "audio/format_adapter.hpp"
#include "audio/silence_filler.hpp"

namespace morvelle {

// The sample rate and channel count the capture hands on (to the analysis and the tap) for its
// whole life: those of the first device.
struct StreamShape {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Whether capture can run on a stream of this format; the error names the sample format.
Status check_stream_format(const StreamFormat& format);

// The body of the capture thread, platform-independent: reads the open stream whenever the source
// wakes it, converts each packet to the shape of the first stream and onto the system clock,
// keeps the delivered audio at wall-clock length with silence, and follows the default device when it changes. A
// failure is reported once (until sound arrives again). A device that cannot be used is tried again at the next change;
// a stream that ended, or stalled, is reopened every kReopenInterval until one opens.
class CaptureLoop final : private PacketSink {
public:
  static constexpr Nanos kReopenInterval{2'000'000'000};
  // A stream that should deliver all the time and has delivered nothing for this long has stalled
  // (longer than a new stream may take to start).
  static constexpr Nanos kStallTimeout{3'000'000'000};

  // `first` is the stream the capture opened with; its format fixes the shape. `now` is the clock
  // the silence is measured by.
  CaptureLoop(DeviceSource& source, AudioShared& shared, std::unique_ptr<DeviceStream> first, NowFn now);

  // Runs until the source answers Stop; the stream is released before it returns.
  void run();

  StreamShape shape() const { return shape_; }

private:
  void on_packet(const Packet& packet) override;
  void follow_default_device();
  void reopen_quietly();
  Status open_default();
  void read_stream();
  void drop_ended_stream();
  void use_stream(std::unique_ptr<DeviceStream> stream);
  void deliver_silence(std::size_t frames);
  void report(const Error& error);

  DeviceSource& source_;
  AudioShared& shared_;
  NowFn now_;
  std::unique_ptr<DeviceStream> stream_;
  StreamFormat format_;
  StreamShape shape_;
  SilenceFiller filler_;
  // Present while the stream's rate or channel count differ from the shape.
  std::optional<FormatAdapter> adapter_;
  // The current device's clock against the system's.
  std::optional<ClockDrift> drift_;
  std::vector<float> zeros_;
  std::vector<float> converted_;
  std::optional<std::string> reported_;
  // While set, no stream runs because the last one ended: when to try opening one again.
  std::optional<Instant> reopen_at_;
  // When the stream opened or last delivered.
  Instant last_delivery_;
  // Since when every read of the stream has failed.
  std::optional<Instant> failing_since_;
};

} // namespace morvelle
