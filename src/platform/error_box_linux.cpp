/*
 * Shows an error dialog on desktop Linux by running an external dialog program. show_error_box
 * first requires an X11 or Wayland display. It then searches PATH itself for zenity, falling back
 * to kdialog, builds that tool's arguments, and blocks until the spawned child ends.
 */
#include "platform/error_box.hpp"

#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace morvelle::platform {

namespace {

bool has_display() {
  auto x = get_env("DISPLAY");
  auto wayland = get_env("WAYLAND_DISPLAY");
  return (x && !x->empty()) || (wayland && !wayland->empty());
}

// Full path of `name` on PATH, or empty.
std::filesystem::path find_on_path(const std::string& name) {
  auto path = get_env("PATH");
  if (!path) return {};
  std::stringstream folders(*path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty PATH entry is skipped rather than read as the current folder.
    if (folder.empty()) continue;
    std::error_code ec;
    auto candidate = std::filesystem::path(folder) / name;
    auto status = std::filesystem::status(candidate, ec);
    // Only the others-execute bit is tested, so a file executable just by its owner or group is
    // passed over.
    if (!ec && std::filesystem::is_regular_file(status) &&
        (status.permissions() & std::filesystem::perms::others_exec) != std::filesystem::perms::none)
      return candidate;
  }
  return {};
}

} // namespace

void show_error_box(const std::string& caption, const std::string& text) {
  if (!has_display()) return;
  std::filesystem::path program;
  std::vector<std::string> args;
  if (auto zenity = find_on_path("zenity"); !zenity.empty()) {
    program = zenity;
    // Caption and text each travel as one argument, never through a shell, so they need no
    // quoting; --no-markup keeps zenity from reading markup in them.
    args = {"--error", "--no-markup", "--title=" + caption, "--text=" + text};
  } else if (auto kdialog = find_on_path("kdialog"); !kdialog.empty()) {
    program = kdialog;
    args = {"--title", caption, "--error", text};
  } else {
    return;
  }
  auto spawned = spawn(program, args, SpawnOptions{});
  if (spawned) (void)spawned->process.wait();
}

} // namespace morvelle::platform
