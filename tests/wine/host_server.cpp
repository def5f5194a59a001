/*
 * Answers numbered request files in a folder for a test program under Wine. Each line of a request
 * is one word; the first picks the action, which acts on the caller's PulseServer. Replies go to a
 * temporary file that is then renamed, so a reader never sees half a reply. next_ survives between
 * serve() calls, so each call resumes where the last stopped.
 */
#include "host_server.hpp"

#include <chrono>
#include <sstream>

#include "support/temp_dir.hpp"

namespace morvelle::test {

namespace fs = std::filesystem;

// pulse_ is a reference to the caller's pointer, so the caller's object must outlive this server,
// and a reset here also empties the caller's pointer.
HostServer::HostServer(fs::path dir, std::unique_ptr<PulseServer>& pulse) : dir_(std::move(dir)), pulse_(pulse) {}

void HostServer::serve() {
  for (;;) {
    const fs::path request = dir_ / (std::to_string(next_) + ".request");
    // Serving stops at the first number with no request yet; that number is asked for again on the
    // next call.
    if (!fs::exists(request)) return;
    std::vector<std::string> command;
    std::istringstream lines(read_file(request));
    for (std::string line; std::getline(lines, line);)
      command.push_back(line);
    // An empty request is answered, not skipped, so the numbering keeps moving.
    const std::string reply = command.empty() ? "empty request" : answer(command);
    for (const auto& word : command)
      log_ += word + " ";
    log_ += "-> " + reply + "\n";
    const fs::path aside = dir_ / (std::to_string(next_) + ".tmp-reply");
    write_file(aside, reply + "\n");
    fs::rename(aside, dir_ / (std::to_string(next_) + ".reply"));
    ++next_;
  }
}

std::string HostServer::answer(const std::vector<std::string>& command) {
  // command is never empty here, because serve answers an empty one itself.
  const std::string& what = command.front();
  if (what == "stop-server") {
    // The players are dropped before the sound server they play on.
    players_.clear();
    pulse_.reset();
    return "ok";
  }
  // After stop-server, every request except another stop-server gets this reply.
  if (!pulse_ || !pulse_->ok()) return "no sound server";
  if (what == "pactl") return pulse_->pactl({command.begin() + 1, command.end()}) ? "ok" : "pactl failed";
  if (what == "stop-playing") {
    players_.clear();
    return "ok";
  }
  // The shape is play, a word handed to play(), then three numbers for the tone and a length in
  // milliseconds: six words in all.
  if (what == "play" && command.size() == 6) {
    const auto tone = pulse_->write_tone(std::stod(command[2]), {std::stof(command[3]), std::stof(command[4])},
                                         std::chrono::milliseconds(std::stoi(command[5])));
    players_.push_back(pulse_->play(tone, command[1]));
    return "ok";
  }
  return "unknown request";
}

} // namespace morvelle::test
