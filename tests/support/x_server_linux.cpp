#include "support/x_server.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace morvelle::test {

namespace {

// Whether display `number` is free. A lock left by a server that is gone (killed before it could
// clean up) is removed with its socket, as X servers themselves do.
bool display_free(int number) {
  const std::filesystem::path lock = "/tmp/.X" + std::to_string(number) + "-lock";
  const std::filesystem::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
  std::error_code ec;
  if (std::filesystem::exists(lock)) {
    int pid = 0;
    try {
      pid = std::stoi(read_file(lock));
    } catch (...) {
      return false; // being written by a server that is starting
    }
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno == EPERM) return false;
    std::filesystem::remove(lock, ec);
  }
  std::filesystem::remove(socket, ec);
  return !std::filesystem::exists(lock) && !std::filesystem::exists(socket);
}

} // namespace

XServer::XServer(int width, int height) {
  if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
  // Pick a display number that no other server holds; Xvfb refuses taken ones.
  for (int attempt = 0; attempt < 20 && !ok_; ++attempt) {
    const int number = 90 + static_cast<int>((getpid() * 7 + attempt * 13) % 400);
    if (!display_free(number)) continue;
    display_ = ":" + std::to_string(number);
    server_ = std::make_unique<BackgroundChild>(
        "Xvfb",
        std::vector<std::string>{display_, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"});
    ok_ = eventually(
        [&] { return server_->running() && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); },
        std::chrono::seconds(10));
    if (!ok_) server_.reset();
  }
  if (ok_) setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
  // A server that ends on SIGTERM removes its lock and socket.
  if (server_) server_->terminate(std::chrono::seconds(5));
  server_.reset();
  if (old_display_) {
    setenv("DISPLAY", old_display_->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

} // namespace morvelle::test
