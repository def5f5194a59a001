#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_run.hpp"

namespace morvelle::test {

// A private PulseAudio server for the life of the object: its own folder, socket and state, no
// D-Bus, and (unless asked otherwise) one null sink as the default sink. While it runs,
// PULSE_SERVER points this process at it (restored afterwards); children get it from env().
// Several test programs may each run their own at the same time.
class PulseServer {
public:
  struct Options {
    std::uint32_t rate = 48000;
    std::uint16_t channels = 2;
    bool with_sink = true;
    // Otherwise the server comes up only at launch(), at the address PULSE_SERVER already names.
    bool start_now = true;
  };

  PulseServer();
  explicit PulseServer(Options options);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return ok_; }
  // Why the server did not come up, with its log.
  const std::string& failure() const { return failure_; }
  // "unix:" + the socket path.
  const std::string& address() const { return address_; }
  const std::string& sink_name() const { return sink_name_; }
  const Options& options() const { return options_; }
  // What a child process needs to talk to this server.
  EnvChanges env() const;

  // Writes a raw f32 tone file (one sine per channel, `amplitudes[c]` for channel c, cycled when
  // shorter) at the sink's rate and channel count.
  std::filesystem::path write_tone(double frequency, const std::vector<float>& amplitudes,
                                   std::chrono::milliseconds length) const;
  // Plays a raw f32 file written by write_tone into the sink (or the sink named `sink`); the child
  // ends when it is done (or is killed with the returned object).
  std::unique_ptr<BackgroundChild> play(const std::filesystem::path& raw_file, const std::string& sink = {}) const;
  // Starts the server (again, after kill()) with the same socket and configuration.
  bool launch();
  // Kills the server at once, as a crash would.
  void kill();

  // Runs pactl against this server; true when it succeeded.
  bool pactl(const std::vector<std::string>& args) const;

private:
  bool start();

  Options options_;
  std::filesystem::path dir_;
  std::string address_;
  std::string sink_name_ = "morvelle_test_sink";
  std::unique_ptr<BackgroundChild> server_;
  std::optional<std::string> old_pulse_server_;
  bool ok_ = false;
  std::string failure_;
  mutable int tone_count_ = 0;
};

} // namespace morvelle::test
