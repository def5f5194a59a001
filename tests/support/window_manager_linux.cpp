#include "support/window_manager.hpp"

#include <chrono>

namespace morvelle::test {

namespace {
using namespace std::chrono_literals;
constexpr auto kStartTimeout = 30s;
constexpr auto kStopGrace = 5s;
} // namespace

WindowManager::WindowManager(const std::filesystem::path& home) {
  // Its own home, so that nothing it keeps lands in the user's.
  manager_ = std::make_unique<BackgroundChild>("openbox", std::vector<std::string>{},
                                               EnvChanges{{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}});
  // A window manager that supports the desktop conventions says so on the root window.
  ok_ = eventually(
      [&] {
        if (!manager_->running()) return true;
        return run_child("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
      },
      kStartTimeout);
  ok_ = ok_ && manager_->running();
}

WindowManager::~WindowManager() {
  if (manager_) manager_->terminate(kStopGrace);
}

} // namespace morvelle::test
