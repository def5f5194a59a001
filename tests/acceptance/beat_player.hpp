#pragma once

#include <filesystem>
#include <memory>

#include "support/child_run.hpp"
#include "support/pulse_server.hpp"

namespace morvelle::test {

// A beat pattern played into the sound server's sink for as long as the object lives: short loud
// low bursts twice a second over a quieter steady tone, the kind of signal the visuals react to.
class BeatPlayer {
public:
  BeatPlayer(const PulseServer& server, const std::filesystem::path& folder);
  // Starts the pattern again when it has played to its end; cheap, call it while waiting.
  void keep_playing();

private:
  const PulseServer& server_;
  std::filesystem::path file_;
  std::unique_ptr<BackgroundChild> player_;
};

} // namespace morvelle::test
