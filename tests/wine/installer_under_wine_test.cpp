#include <gtest/gtest.h>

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

// Everything under `root` as relative paths, folders with a trailing slash; nothing if it is gone.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> entries;
  if (!fs::is_directory(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.insert(fs::relative(entry.path(), root).generic_string() + (entry.is_directory() ? "/" : ""));
  return entries;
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
  const fs::path shortcut =
      prefix.profile() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Morvelle.lnk";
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
  const test::ChildResult gone = test::run_child("wine", {"reg", "query", kUninstallKey}, env, kRegistryTimeout);
  EXPECT_NE(gone.exit_code, 0) << "the Apps & features entry stayed:\n" << gone.out;
  EXPECT_EQ(test::read_file(recording), "a user's recording");
}

} // namespace
} // namespace morvelle
