#include "support/x_server.hpp"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace morvelle::test {

XServer::XServer(int width, int height) {
  if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
  // Pick a display number that no other server holds; Xvfb refuses taken ones.
  for (int attempt = 0; attempt < 20 && !ok_; ++attempt) {
    const int number = 90 + static_cast<int>((getpid() * 7 + attempt * 13) % 400);
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
        std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
      continue;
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
  server_.reset();
  if (old_display_) {
    setenv("DISPLAY", old_display_->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

} // namespace morvelle::test
