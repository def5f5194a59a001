/*
 * Runs a throwaway pulseaudio daemon in its own /tmp folder, with a generated startup script, its
 * own runtime, state and config folders, and PULSE_SERVER pointing at its socket. start() writes
 * the script, launches the child and waits until pactl gets an answer over the socket; the
 * constructor and launch() both go through it. write_tone and play then produce raw float tones in
 * the sink's format and stream them in through pacat. kill() and launch() let a test crash and
 * restart the server on the same address.
 */
#include "support/pulse_server.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace morvelle::test {

namespace {

// Socket paths are limited to about 100 bytes, so the folder lives directly under /tmp.
std::filesystem::path make_server_dir() {
  // mkdtemp fills in the X's in place, so the string itself becomes the path of the created
  // folder.
  std::string pattern = "/tmp/morvelle-pulse-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

} // namespace

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(Options options) : options_(options), dir_(make_server_dir()) {
  // The caller's value is saved before anything is changed, so the destructor can put it back, or
  // unset the variable if there was none.
  if (const char* old = std::getenv("PULSE_SERVER")) old_pulse_server_ = old;
  address_ = "unix:" + (dir_ / "native").string();
  // Without start_now, PULSE_SERVER is still pointed at the socket path that a later launch() will
  // create.
  if (!options_.start_now) {
    setenv("PULSE_SERVER", address_.c_str(), 1);
    return;
  }
  ok_ = start();
  if (ok_) {
    setenv("PULSE_SERVER", address_.c_str(), 1);
  } else {
    server_.reset();
  }
}

bool PulseServer::launch() {
  // Any earlier child is dropped before a new one starts on the same socket path.
  server_.reset();
  ok_ = start();
  if (!ok_) server_.reset();
  return ok_;
}

void PulseServer::kill() {
  if (server_) server_->kill_now();
  server_.reset();
  ok_ = false;
}

PulseServer::~PulseServer() {
  // The server child is released first, before the folder holding its socket and script is
  // removed.
  server_.reset();
  if (old_pulse_server_) {
    setenv("PULSE_SERVER", old_pulse_server_->c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

EnvChanges PulseServer::env() const { return {{"PULSE_SERVER", address_}}; }

bool PulseServer::start() {
  const auto runtime = dir_ / "runtime";
  // create_directories also succeeds when the folders already exist, so start() can run again
  // after kill().
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(dir_ / "state");
  std::filesystem::create_directories(dir_ / "config");

  // Anonymous access: clients of the tests carry no cookie.
  std::string script =
      "load-module module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string() + "\n";
  if (options_.with_sink) {
    script += "load-module module-null-sink sink_name=" + sink_name_ + " rate=" + std::to_string(options_.rate) +
              " channels=" + std::to_string(options_.channels) + " format=float32le\n";
    script += "set-default-sink " + sink_name_ + "\n";
  }
  write_file(dir_ / "server.pa", script);

  // PULSE_SERVER is removed from the server's own environment, so the value this process may have
  // set does not reach the daemon.
  const EnvChanges server_env{
      {"HOME", dir_.string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"XDG_CONFIG_HOME", (dir_ / "config").string()},
      {"PULSE_RUNTIME_PATH", runtime.string()},
      {"PULSE_STATE_PATH", (dir_ / "state").string()},
      {"PULSE_SERVER", std::nullopt},
      // No session bus and no display: nothing may be autolaunched on the server's behalf.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()},
      {"DISPLAY", std::nullopt},
  };
  server_ = std::make_unique<BackgroundChild>(
      "pulseaudio",
      std::vector<std::string>{"--daemonize=no", "--system=false", "--use-pid-file=false", "--exit-idle-time=-1",
                               "--disallow-exit=yes", "--realtime=no", "--high-priority=no", "--no-cpu-limit=yes",
                               "--disable-shm=yes", "--log-target=stderr", "-n", "-F", (dir_ / "server.pa").string()},
      server_env);

  const auto socket = dir_ / "native";
  // The wait ends early once the child exits, so a server that dies at start-up fails at once
  // instead of after 30 s. pactl info shows that the socket actually answers, not merely that it
  // exists.
  const bool up =
      eventually([&] { return !server_->running() || (std::filesystem::exists(socket) && pactl({"info"})); },
                 std::chrono::seconds(30));
  if (up && server_->running()) return true;
  failure_ = "pulseaudio did not come up: " + server_->err();
  return false;
}

bool PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> full{"--server=" + address_};
  full.insert(full.end(), args.begin(), args.end());
  return run_child("pactl", full, {}, std::chrono::seconds(30)).exit_code == 0;
}

std::filesystem::path PulseServer::write_tone(double frequency, const std::vector<float>& amplitudes,
                                              std::chrono::milliseconds length) const {
  // For example, 48000 Hz and 250 ms give 12000 frames, which is 24000 floats for two channels and
  // 96000 bytes on disk.
  const auto frames = static_cast<std::size_t>(options_.rate * length.count() / 1000);
  std::vector<float> samples;
  samples.reserve(frames * options_.channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / options_.rate;
    for (std::uint16_t c = 0; c < options_.channels; ++c)
      samples.push_back(amplitudes[c % amplitudes.size()] * static_cast<float>(std::sin(phase)));
  }
  // tone_count_ is mutable, so each call gets a file name of its own even though the method is
  // const.
  const auto path = dir_ / ("tone-" + std::to_string(tone_count_++) + ".f32");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  return path;
}

std::unique_ptr<BackgroundChild> PulseServer::play(const std::filesystem::path& raw_file,
                                                   const std::string& sink) const {
  // Format, rate and channels match what write_tone writes. An empty sink name means this server's
  // own null sink.
  return std::make_unique<BackgroundChild>(
      "pacat", std::vector<std::string>{
                   "--playback", "--raw", "--server=" + address_, "--device=" + (sink.empty() ? sink_name_ : sink),
                   "--format=float32le", "--rate=" + std::to_string(options_.rate),
                   "--channels=" + std::to_string(options_.channels), "--latency-msec=20", raw_file.string()});
}

} // namespace morvelle::test
