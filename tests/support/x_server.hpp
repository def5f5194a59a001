#pragma once

#include <memory>
#include <string>

#include "support/child_run.hpp"

namespace morvelle::test {

// A private Xvfb server for the life of the object; its display name is set as DISPLAY while it
// runs (restored afterwards).
class XServer {
public:
  explicit XServer(int width = 1920, int height = 1080);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  bool ok() const { return ok_; }
  // Kills the server at once, the way a crash or a dropped remote session ends a display.
  void crash();

private:
  std::unique_ptr<BackgroundChild> server_;
  std::string display_;
  std::optional<std::string> old_display_;
  bool ok_ = false;
};

} // namespace morvelle::test
