#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/sample_format.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"

namespace morvelle {

// The shape of a device's stream: what one sample frame holds and how many come per second.
struct StreamFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;

  bool operator==(const StreamFormat&) const = default;
};

// One packet as the device hands it over: `frames` sample frames of interleaved values in the
// stream's sample format. A silent packet's bytes are to be read as silence, whatever they hold.
struct Packet {
  const std::byte* data = nullptr;
  std::size_t frames = 0;
  bool silent = false;
};

class PacketSink {
public:
  virtual ~PacketSink() = default;
  virtual void on_packet(const Packet& packet) = 0;
};

// A started capture stream on one device. Capture thread only.
class DeviceStream {
public:
  virtual ~DeviceStream() = default;
  virtual StreamFormat format() const = 0;
  // Hands every packet waiting now to `sink`, in order. Fails when the device does; lost() then
  // tells whether the stream is gone for good (device removed, sound service gone).
  virtual Status read(PacketSink& sink) = 0;
  virtual bool lost() const = 0;
  // Whether packets keep coming even while nothing plays (a capture device, or a loopback stream
  // kept busy), so that a long pause means the stream has stalled.
  virtual bool delivers_continuously() const = 0;
};

// Why the capture thread woke up.
enum class Wake {
  Data,          // the stream has data, or the wait timed out: read and fill silence
  DeviceChanged, // the default device changed, or a device was removed or disabled
  Stop,          // the owner wants the thread to end
};

// The platform's devices as the capture thread sees them: the default device to open, and the
// events the thread waits for. The system's notifications only signal; all work happens on the
// capture thread.
class DeviceSource {
public:
  virtual ~DeviceSource() = default;

  // Capture thread. Opens and starts a stream on the current default device.
  virtual Result<std::unique_ptr<DeviceStream>> open_default() = 0;
  // Capture thread. Whether `stream` is still on the default device and that device is usable.
  virtual bool is_default(const DeviceStream& stream) = 0;
  // Capture thread. Waits until the open stream has data, a device changes, stop is asked, or
  // `timeout` passes.
  virtual Wake wait(Nanos timeout) = 0;
  // Capture thread, last call, after every stream is gone: stops notifications and releases what
  // the thread set up. No notification arrives afterwards.
  virtual void close() = 0;

  // Any thread: makes wait() answer Stop from now on.
  virtual void request_stop() = 0;
};

} // namespace morvelle
