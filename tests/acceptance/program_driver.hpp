#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/child_run.hpp"

namespace morvelle::test {

// The program running as a user starts it, driven through the X server like a user drives it:
// key presses to its window and pointer clicks at places in it. The program runs in a process
// group of its own; whatever is still alive in that group is killed when the driver goes.
class ProgramDriver {
public:
  // `tick` runs on every poll while waiting (e.g. to keep sound playing). `args` go to the
  // program (a runner such as wine takes the real program as its first).
  ProgramDriver(const std::filesystem::path& program, const EnvChanges& env, const std::filesystem::path& cwd,
                std::function<void()> tick, const std::vector<std::string>& args = {});
  ~ProgramDriver();
  ProgramDriver(const ProgramDriver&) = delete;
  ProgramDriver& operator=(const ProgramDriver&) = delete;

  // Polls `done` (and runs the tick) until it holds; false once `timeout` passes or the program
  // has ended without it.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Waits until the program's window is mapped; its X id, or empty.
  std::string find_window(std::chrono::milliseconds timeout);
  const std::string& window() const { return window_; }

  bool key(const std::string& name);
  bool click(int x, int y);
  bool point_at(int x, int y);

  std::vector<std::string> out_lines() const;
  std::string out() const { return child_.out(); }
  std::string err() const { return child_.err(); }
  // Index of the first standard-output line at or after `from` that starts with `prefix`.
  std::optional<std::size_t> line_starting(const std::string& prefix, std::size_t from = 0) const;
  // Waits for such a line; its index.
  std::optional<std::size_t> wait_for_line(const std::string& prefix, std::size_t from,
                                           std::chrono::milliseconds timeout);

  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  // Kills the program alone with SIGKILL, the way a crash ends it; what it started (the encoder)
  // lives on in its process group.
  void crash();
  // Sends `signal_number` to the program, or to its whole process group as a terminal's Ctrl-C does.
  void send_signal(int signal_number, bool whole_group);
  // Living processes (not zombies) of the program's process group and of the groups its children
  // were seen to lead (the encoder runs in one of its own), as "pid name" each.
  std::vector<std::string> group_processes() const;
  // Everything the program printed, for failure messages.
  std::string transcript() const;

private:
  BackgroundChild child_;
  int group_ = -1;
  mutable std::set<int> child_groups_;
  std::function<void()> tick_;
  std::string window_;
};

} // namespace morvelle::test
