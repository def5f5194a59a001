#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle::test {

// A private D-Bus session bus for the life of the object: dbus-daemon --session on a socket of
// its own. Children reach it through env().
class SessionBus {
public:
  SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }
  EnvChanges env() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}}; }

private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<BackgroundChild> daemon_;
  bool ok_ = false;
};

// The desktop's screen saver on a bus, as far as inhibiting goes (tests/programs/fake_screensaver):
// records every Inhibit ("Inhibit <application> (<reason>) -> <cookie>") and UnInhibit
// ("UnInhibit <cookie>") it is asked.
class FakeScreenSaver {
public:
  explicit FakeScreenSaver(const SessionBus& bus);
  FakeScreenSaver(const FakeScreenSaver&) = delete;
  FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

  // It owns the screen saver's name on the bus.
  bool ok() const { return ok_; }
  // The calls so far, in order.
  std::vector<std::string> calls() const;
  // Waits until the calls are `expected`; false (with the calls left as they are) otherwise.
  bool wait_for_calls(const std::vector<std::string>& expected, std::chrono::milliseconds timeout) const;

private:
  TempDir dir_;
  std::unique_ptr<BackgroundChild> service_;
  bool ok_ = false;
};

} // namespace morvelle::test
