#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvelle::test {

struct ChildResult {
  int exit_code = -1; // -1 when killed by a signal or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs a program to its end (killing it after `timeout`), capturing both output streams.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const EnvChanges& env = {}, std::chrono::seconds timeout = std::chrono::seconds(120),
                      const std::optional<std::filesystem::path>& cwd = std::nullopt);

// A child running in the background with its output going to files.
class BackgroundChild {
public:
  BackgroundChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const EnvChanges& env = {}, const std::optional<std::filesystem::path>& cwd = std::nullopt);
  ~BackgroundChild(); // kills the child if it still runs
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  int pid() const { return pid_; }
  bool running();
  // Waits up to `timeout` for the child to end; the exit code, or nullopt on time-out or signal.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  void kill_now();
  // Asks the child to end (SIGTERM), so it can clean up, and kills it when it has not ended
  // within `grace`.
  void terminate(std::chrono::milliseconds grace);
  std::string out() const;
  std::string err() const;
  // Waits until standard output contains `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

private:
  int pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::filesystem::path dir_;
};

// Seconds-granular polling helper.
template <typename Pred> bool eventually(Pred pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

} // namespace morvelle::test
