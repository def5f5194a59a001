/*
 * Starts a private dbus-daemon in a temporary folder. On top of it runs a helper program that
 * stands in for the screen saver and writes each call it receives as a line in a file. Tests read
 * that file back to see what was asked, in order.
 */
#include "support/session_bus.hpp"

#include <filesystem>
#include <sstream>

namespace morvelle::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 60s;
constexpr const char* kReady = "ready";

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(file)) return lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

} // namespace

// dir_ is declared before address_, so the folder exists when the address is built from it. The
// daemon prints its address on stdout, and seeing it there is taken as ready.
SessionBus::SessionBus() : address_("unix:path=" + (dir_ / "bus").string()) {
  daemon_ = std::make_unique<BackgroundChild>(
      "dbus-daemon",
      std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + address_, "--print-address=1"});
  ok_ = daemon_->wait_for_output(address_, kStartTimeout);
}

FakeScreenSaver::FakeScreenSaver(const SessionBus& bus) {
  const auto program = std::filesystem::path(MORVELLE_BINARY_DIR) / "test-programs" / "fake_screensaver";
  // The helper writes "ready" as its first line once it is set up, and calls() leaves that line
  // out.
  service_ = std::make_unique<BackgroundChild>(program, std::vector<std::string>{(dir_ / "calls").string()}, bus.env());
  ok_ = eventually(
      [&] {
        const auto lines = lines_of(dir_ / "calls");
        return !lines.empty() && lines.front() == kReady;
      },
      kStartTimeout);
}

std::vector<std::string> FakeScreenSaver::calls() const {
  auto lines = lines_of(dir_ / "calls");
  if (!lines.empty() && lines.front() == kReady) lines.erase(lines.begin());
  return lines;
}

bool FakeScreenSaver::wait_for_calls(const std::vector<std::string>& expected,
                                     std::chrono::milliseconds timeout) const {
  // The comparison is exact, so a missing, extra or reordered call keeps it waiting until the
  // timeout.
  return eventually([&] { return calls() == expected; }, timeout);
}

} // namespace morvelle::test
