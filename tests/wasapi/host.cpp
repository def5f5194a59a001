/*
 * Sends commands to the Linux side through files in the folder named by MORVELLE_HOST_DIR. Each
 * request writes its words one per line, renames the file to make it visible, then polls every 20
 * ms for the matching reply until the timeout runs out. The request succeeds only if the reply is
 * exactly "ok\n".
 */
#include "host.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/env.hpp"
#include "support/temp_dir.hpp"

namespace morvelle::test {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> host_dir() {
  const auto dir = platform::get_env("MORVELLE_HOST_DIR");
  // An empty value counts as unset, the same as a missing variable.
  if (!dir || dir->empty()) return std::nullopt;
  return fs::path(*dir);
}

} // namespace

bool Host::present() { return host_dir().has_value(); }

std::string Host::value(const char* name) { return platform::get_env(name).value_or(""); }

Status Host::request(const std::vector<std::string>& command, std::chrono::seconds timeout) {
  // Ids count up from 0 with each call, so every request and reply has its own file names.
  static int next = 0;
  const auto dir = host_dir();
  if (!dir) return fail("no host: MORVELLE_HOST_DIR is not set");
  const std::string id = std::to_string(next++);
  std::string text;
  for (const auto& word : command)
    text += word + "\n";
  // Written aside and renamed, so the host never reads half a request.
  write_file(*dir / (id + ".tmp"), text);
  fs::rename(*dir / (id + ".tmp"), *dir / (id + ".request"));
  const fs::path reply = *dir / (id + ".reply");
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(reply)) {
    if (std::chrono::steady_clock::now() > end) return fail("the host did not answer " + command.front());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string answer = read_file(reply);
  // Any other reply, including an empty one, becomes the failure text after the command name.
  if (answer != "ok\n") return fail(command.front() + ": " + answer);
  return {};
}

} // namespace morvelle::test
