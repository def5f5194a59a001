#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace morvelle::test {

// The Linux side that runs this program under Wine (tests/wine), asked to do what a Windows
// program cannot: play into the private sound server, change its defaults, stop it. Requests go
// through files in the folder named by MORVELLE_HOST_DIR; each waits for its answer.
//
// Commands: "play <sink> <frequency> <left> <right> <milliseconds>", "stop-playing",
// "pactl <arguments...>", "stop-server".
class Host {
public:
  // Whether the program runs under the Linux side at all.
  static bool present();
  static Status request(const std::vector<std::string>& command,
                        std::chrono::seconds timeout = std::chrono::seconds(60));
  // A value the Linux side handed over in the environment ("MORVELLE_SINK", ...).
  static std::string value(const char* name);
};

} // namespace morvelle::test
