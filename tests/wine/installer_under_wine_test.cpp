#include <gtest/gtest.h>

#include <map>
#include <set>

#include "acceptance/program_driver.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"
#include "wine_prefix.hpp"

// The Windows installer as a user (or a deployment tool) runs it, silently, under Wine: what it
// puts where, the installed program starting from there on a PC without Microsoft's C++ runtime,
// and the uninstaller taking all of it away again but the user's recordings.
namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSetupTimeout = 300s;
constexpr auto kRegistryTimeout = 120s;
constexpr auto kWindowTimeout = 180s;
constexpr auto kLineTimeout = 120s;
constexpr auto kExitTimeout = 180s;
const std::string kUninstallKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvelle)";
// How the installer and the uninstaller end when Morvelle runs and nobody can be asked to close it.
constexpr int kRunningExitCode = 2;

// Everything under `root` as relative paths, folders with a trailing slash; nothing if it is gone.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> entries;
  if (!fs::is_directory(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.insert(fs::relative(entry.path(), root).generic_string() + (entry.is_directory() ? "/" : ""));
  return entries;
}

// Every file under `root` with its size and time of last change.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> stamps(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), root).generic_string()] = {entry.file_size(), entry.last_write_time()};
  return out;
}

fs::path start_menu(const test::WinePrefix& prefix) {
  return prefix.profile() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
}

std::string listed(const std::set<std::string>& entries) {
  std::string text;
  for (const auto& entry : entries)
    text += entry + "\n";
  return text;
}

TEST(InstallerUnderWine, InstallsPerUserStartsAndUninstallsLeavingTheRecordings) {
  const fs::path dist = test::windows_build_dir() / "dist" / "Morvelle";
  const fs::path setup = test::windows_build_dir() / "dist" / ("Morvelle-" MORVELLE_PROJECT_VERSION "-setup.exe");
  const fs::path prng = test::windows_build_dir() / "test-fixtures" / "bcryptprimitives.dll";
  ASSERT_TRUE(fs::exists(setup)) << setup << ": run tools/package-windows.sh first";
  ASSERT_TRUE(fs::exists(prng)) << prng << ": run tools/build-windows.sh first";

  test::WinePrefix prefix;
  ASSERT_TRUE(prefix.ok()) << prefix.failure();
  const fs::path installed = prefix.profile() / "AppData" / "Local" / "Programs" / "Morvelle";
  const fs::path shortcut = start_menu(prefix) / "Morvelle.lnk";
  const fs::path recordings_link = start_menu(prefix) / "Morvelle-opnames.lnk";
  const fs::path recordings = prefix.profile() / "Documents" / "Morvelle";
  fs::remove_all(installed);
  fs::remove(shortcut);
  fs::create_directories(recordings);
  const fs::path recording = recordings / "morvelle_2026-01-02_03-04-05.mp4";
  test::write_file(recording, "a user's recording");

  // The installer and uninstaller show no window with /S, but may make hidden ones.
  test::XServer x_server(1600, 900);
  ASSERT_TRUE(x_server.ok()) << "Xvfb did not start";
  const test::EnvChanges env = prefix.env();
  const test::ChildResult install = test::run_child("wine", {setup.string(), "/S"}, env, kSetupTimeout);
  ASSERT_EQ(install.exit_code, 0) << install.err;
  ASSERT_TRUE(prefix.wait_until_idle(kSetupTimeout));

  // The packaged folder, file for file, and the uninstaller.
  std::set<std::string> expected = tree(dist);
  expected.insert("uninstall.exe");
  ASSERT_EQ(listed(tree(installed)), listed(expected));
  for (const std::string& entry : tree(dist))
    if (!entry.ends_with("/")) EXPECT_EQ(fs::file_size(installed / entry), fs::file_size(dist / entry)) << entry;
  ASSERT_TRUE(fs::exists(shortcut));
  EXPECT_TRUE(fs::exists(recordings_link)) << "no Start-menu link to the recordings folder";
  // The shortcut leads to the installed program: a link stores its target's name as text, in
  // single bytes or UTF-16.
  const std::string link = test::read_file(shortcut);
  const std::string target = "morvelle.exe";
  std::string wide_target;
  for (const char c : target)
    wide_target += std::string{c, '\0'};
  EXPECT_TRUE(link.find(target) != std::string::npos || link.find(wide_target) != std::string::npos)
      << "the shortcut does not start morvelle.exe";

  const test::ChildResult entry = test::run_child("wine", {"reg", "query", kUninstallKey}, env, kRegistryTimeout);
  ASSERT_EQ(entry.exit_code, 0) << "no Apps & features entry: " << entry.err;
  const std::string windows_installed =
      "C:\\users\\" + prefix.profile().filename().string() + "\\AppData\\Local\\Programs\\Morvelle";
  const std::string values[] = {
      "DisplayName    REG_SZ    Morvelle",
      "DisplayVersion    REG_SZ    " MORVELLE_PROJECT_VERSION,
      "UninstallString    REG_SZ    \"" + windows_installed + "\\uninstall.exe\"",
      "DisplayIcon    REG_SZ    " + windows_installed + "\\morvelle.exe,0",
  };
  for (const std::string& value : values)
    EXPECT_NE(entry.out.find(value), std::string::npos) << value << "\n" << entry.out;

  {
    // The installed program starts from its folder with what the installer put there, plus the
    // one system DLL Wine 8 lacks, and ends with Esc.
    fs::copy_file(prng, installed / prng.filename());
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.failure();
    test::EnvChanges program_env = env;
    for (const auto& [name, value] : pulse.env())
      program_env[name] = value;
    test::ProgramDriver program("wine", program_env, installed, {}, {(installed / "morvelle.exe").string()});
    ASSERT_FALSE(program.find_window(kWindowTimeout).empty()) << "no window" << program.transcript();
    ASSERT_TRUE(program.wait_for_line("Toetsen: ", 0, kLineTimeout)) << program.transcript();
    EXPECT_EQ(program.out_lines().front(), "Morvelle start");

    // While it runs, neither a silent upgrade nor a silent uninstall changes anything, and both
    // say so in their exit code. The uninstaller started with _?= runs in place, so the code is its
    // own; started plainly it hands over to a copy of itself and ends at once.
    const auto before = stamps(installed);
    const test::ChildResult upgrade = test::run_child("wine", {setup.string(), "/S"}, env, kSetupTimeout);
    EXPECT_EQ(upgrade.exit_code, kRunningExitCode) << upgrade.err;
    const test::ChildResult removal = test::run_child(
        "wine", {windows_installed + "\\uninstall.exe", "/S", "_?=" + windows_installed}, env, kSetupTimeout);
    EXPECT_EQ(removal.exit_code, kRunningExitCode) << removal.err;
    EXPECT_TRUE(stamps(installed) == before) << listed(tree(installed));
    EXPECT_TRUE(fs::exists(shortcut));
    EXPECT_EQ(test::run_child("wine", {"reg", "query", kUninstallKey}, env, kRegistryTimeout).exit_code, 0);

    ASSERT_TRUE(program.key("Escape"));
    EXPECT_EQ(program.wait_for_exit(kExitTimeout), 0) << program.transcript();
    EXPECT_TRUE(prefix.wait_until_idle(kExitTimeout)) << "Wine processes left behind";
    fs::remove(installed / prng.filename());
  }

  const test::ChildResult uninstall =
      test::run_child("wine", {windows_installed + "\\uninstall.exe", "/S"}, env, kSetupTimeout);
  ASSERT_EQ(uninstall.exit_code, 0) << uninstall.err;
  // The uninstaller runs on from a copy of itself once the one started has ended.
  ASSERT_TRUE(prefix.wait_until_idle(kSetupTimeout));
  EXPECT_FALSE(fs::exists(installed)) << listed(tree(installed));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(fs::exists(recordings_link));
  const test::ChildResult gone = test::run_child("wine", {"reg", "query", kUninstallKey}, env, kRegistryTimeout);
  EXPECT_NE(gone.exit_code, 0) << "the Apps & features entry stayed:\n" << gone.out;
  EXPECT_EQ(test::read_file(recording), "a user's recording");
}

// A copy installed elsewhere with /D is the one an upgrade replaces, not orphaned beside a new one.
TEST(InstallerUnderWine, AnUpgradeReplacesTheCopyWhereverItWasInstalled) {
  const fs::path setup = test::windows_build_dir() / "dist" / ("Morvelle-" MORVELLE_PROJECT_VERSION "-setup.exe");
  ASSERT_TRUE(fs::exists(setup)) << setup << ": run tools/package-windows.sh first";
  test::WinePrefix prefix;
  ASSERT_TRUE(prefix.ok()) << prefix.failure();
  const fs::path standard = prefix.profile() / "AppData" / "Local" / "Programs" / "Morvelle";
  const fs::path chosen = prefix.profile() / "Apps" / "Morvelle";
  fs::remove_all(standard);
  fs::remove_all(chosen);
  const std::string windows_chosen = "C:\\users\\" + prefix.profile().filename().string() + "\\Apps\\Morvelle";

  test::XServer x_server(1600, 900);
  ASSERT_TRUE(x_server.ok()) << "Xvfb did not start";
  const test::EnvChanges env = prefix.env();
  // /D comes last and unquoted, as the installer reads it.
  const test::ChildResult first =
      test::run_child("wine", {setup.string(), "/S", "/D=" + windows_chosen}, env, kSetupTimeout);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(prefix.wait_until_idle(kSetupTimeout));
  ASSERT_TRUE(fs::exists(chosen / "morvelle.exe"));
  const auto installed = tree(chosen);

  const test::ChildResult upgrade = test::run_child("wine", {setup.string(), "/S"}, env, kSetupTimeout);
  ASSERT_EQ(upgrade.exit_code, 0) << upgrade.err;
  ASSERT_TRUE(prefix.wait_until_idle(kSetupTimeout));
  EXPECT_FALSE(fs::exists(standard)) << "the upgrade went to the standard folder:\n" << listed(tree(standard));
  EXPECT_EQ(listed(tree(chosen)), listed(installed));

  const test::ChildResult uninstall =
      test::run_child("wine", {windows_chosen + "\\uninstall.exe", "/S"}, env, kSetupTimeout);
  ASSERT_EQ(uninstall.exit_code, 0) << uninstall.err;
  ASSERT_TRUE(prefix.wait_until_idle(kSetupTimeout));
  EXPECT_FALSE(fs::exists(chosen)) << listed(tree(chosen));
}

} // namespace
} // namespace morvelle
