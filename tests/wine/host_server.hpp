#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_run.hpp"
#include "support/pulse_server.hpp"

namespace morvelle::test {

// Answers the requests of a Windows test program under Wine (tests/wasapi/host.hpp): each file
// "<n>.request" in the folder gets its "<n>.reply", "ok" or what went wrong.
class HostServer {
public:
  // `pulse` is the sound server the requests act on; "stop-server" resets it.
  HostServer(std::filesystem::path dir, std::unique_ptr<PulseServer>& pulse);

  // Answers every request waiting now, in order.
  void serve();
  // Every request answered so far, one line each.
  const std::string& log() const { return log_; }

private:
  std::string answer(const std::vector<std::string>& command);

  std::filesystem::path dir_;
  std::unique_ptr<PulseServer>& pulse_;
  std::vector<std::unique_ptr<BackgroundChild>> players_;
  int next_ = 0;
  std::string log_;
};

} // namespace morvelle::test
