#pragma once

#include <filesystem>
#include <memory>

#include "support/child_run.hpp"

namespace morvelle::test {

// A real window manager (openbox) on the current DISPLAY for the life of the object, for tests of
// what only a desktop does to windows: full screen through the window manager, iconifying, focus.
class WindowManager {
public:
  explicit WindowManager(const std::filesystem::path& home);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Whether it runs and has announced itself on the root window.
  bool ok() const { return ok_; }

private:
  std::unique_ptr<BackgroundChild> manager_;
  bool ok_ = false;
};

} // namespace morvelle::test
