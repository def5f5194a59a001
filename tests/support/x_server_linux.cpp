#include "support/x_server.hpp"

#include <chrono>
#include <cstdlib>

namespace morvelle::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
// Time for a server to remove its lock and socket before it is killed.
constexpr auto kStopGrace = 5s;

} // namespace

XServer::XServer(int width, int height) {
  if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
  // Xvfb picks the first free display itself, atomically against other servers starting at the
  // same time and past the stale locks of killed ones, and writes its number to standard output
  // once it accepts connections.
  server_ = std::make_unique<BackgroundChild>(
      "Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                       "-noreset"});
  std::string number;
  eventually(
      [&] {
        if (!server_->running()) return true;
        const std::string out = server_->out();
        const auto end = out.find('\n');
        if (end == std::string::npos) return false;
        number = out.substr(0, end);
        return true;
      },
      kStartTimeout);
  ok_ = !number.empty() && server_->running();
  if (!ok_) {
    server_.reset();
    return;
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

void XServer::crash() {
  if (server_) server_->kill_now();
}

XServer::~XServer() {
  if (server_) server_->terminate(kStopGrace);
  server_.reset();
  if (old_display_) {
    setenv("DISPLAY", old_display_->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

} // namespace morvelle::test
