#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "support/child_run.hpp"
#include "support/desktop_entry.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDeb = std::string("morvelle_") + MORVELLE_PROJECT_VERSION + "_amd64.deb";

// Builds the package with the packaging script from the tests' own build folder.
fs::path make_package(const test::TempDir& dir) {
  const auto made = test::run_child(fs::path(MORVELLE_SOURCE_DIR) / "tools/package-deb.sh",
                                    {MORVELLE_BINARY_DIR, (dir / "out").string()}, {}, 600s);
  EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
  const fs::path deb = dir / "out" / kDeb;
  EXPECT_NE(made.out.find("package-deb: " + deb.string() + "\n"), std::string::npos) << made.out;
  return deb;
}

std::string field(const fs::path& deb, const std::string& name) {
  std::string value = test::run_child("dpkg-deb", {"--field", deb.string(), name}, {}, 60s).out;
  while (!value.empty() && value.back() == '\n')
    value.pop_back();
  return value;
}

// "a (>= 1), b | c" as {{"a"}, {"b", "c"}}: each group's package names, versions dropped.
std::vector<std::set<std::string>> dependency_groups(const std::string& depends) {
  std::vector<std::set<std::string>> groups;
  std::istringstream in(depends);
  for (std::string group; std::getline(in, group, ',');) {
    std::set<std::string> names;
    std::istringstream alternatives(group);
    for (std::string alternative; std::getline(alternatives, alternative, '|');) {
      std::istringstream words(alternative);
      std::string name;
      words >> name;
      names.insert(name);
    }
    groups.push_back(names);
  }
  return groups;
}

// "-rwxr-xr-x root/root 123 2026-01-01 00:00 ./usr/bin/morvelle" lines of `dpkg-deb --contents`
// for the regular files, as path -> "mode owner".
std::map<std::string, std::string> regular_files(const fs::path& deb) {
  std::map<std::string, std::string> files;
  std::istringstream in(test::run_child("dpkg-deb", {"--contents", deb.string()}, {}, 60s).out);
  const std::regex line_pattern(R"(^(-\S+) (\S+) +\d+ \S+ \S+ \./(.*)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, line_pattern)) files[m[3]] = m[1].str() + " " + m[2].str();
  }
  return files;
}

TEST(DebPackage, HoldsTheProgramAndNamesWhatItNeedsToRun) {
  test::TempDir dir;
  const fs::path deb = make_package(dir);
  ASSERT_TRUE(fs::is_regular_file(deb));

  EXPECT_EQ(field(deb, "Package"), "morvelle");
  EXPECT_EQ(field(deb, "Version"), MORVELLE_PROJECT_VERSION);
  EXPECT_EQ(field(deb, "Architecture"), "amd64");

  // Linked libraries, and what is only opened or started at run time.
  const std::vector<std::set<std::string>> needed = {
      {"libc6"},     {"libstdc++6"},        {"libglfw3"},
      {"libpulse0"}, {"libvulkan1"},        {"mesa-vulkan-drivers", "vulkan-icd"},
      {"ffmpeg"},    {"fonts-dejavu-core"}, {"libdbus-1-3"},
  };
  const auto groups = dependency_groups(field(deb, "Depends"));
  for (const auto& group : needed)
    EXPECT_NE(std::find(groups.begin(), groups.end(), group), groups.end())
        << "Depends lacks " << *group.begin() << ": " << field(deb, "Depends");

  std::map<std::string, std::string> expected = {
      {"usr/bin/morvelle", "-rwxr-xr-x root/root"},
      {"usr/bin/morvelle-render", "-rwxr-xr-x root/root"},
      {"usr/lib/morvelle/libwgpu_native.so", "-rw-r--r-- root/root"},
      {"usr/share/applications/morvelle.desktop", "-rw-r--r-- root/root"},
      {"usr/share/man/man1/morvelle.1.gz", "-rw-r--r-- root/root"},
      {"usr/share/man/man1/morvelle-render.1.gz", "-rw-r--r-- root/root"},
      {"usr/share/doc/morvelle/copyright", "-rw-r--r-- root/root"},
      {"usr/share/doc/morvelle/changelog.gz", "-rw-r--r-- root/root"},
  };
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    expected["usr/share/icons/hicolor/" + dim + "/apps/morvelle.png"] = "-rw-r--r-- root/root";
  }
  EXPECT_EQ(regular_files(deb), expected);

  // Unpacked, the program finds the library it came with, and the menu entry names it.
  const fs::path root = dir / "root";
  ASSERT_EQ(test::run_child("dpkg-deb", {"--extract", deb.string(), root.string()}, {}, 120s).exit_code, 0);
  for (const char* program : {"usr/bin/morvelle", "usr/bin/morvelle-render"}) {
    const auto ldd = test::run_child("ldd", {(root / program).string()}, {{"LD_LIBRARY_PATH", std::nullopt}});
    EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << program << ": " << ldd.out;
    EXPECT_NE(ldd.out.find("=> " + (root / "usr/bin/../lib/morvelle/libwgpu_native.so").string()), std::string::npos)
        << program << ": " << ldd.out;
  }
  const auto entry = test::read_desktop_entry(root / "usr/share/applications/morvelle.desktop");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(test::exec_arguments(entry->at("Exec")), std::vector<std::string>{"/usr/bin/morvelle"});

  // The window's version tag shows the package's version.
  const std::string program = test::read_file(root / "usr/bin/morvelle");
  EXPECT_NE(program.find(std::string("v") + MORVELLE_PROJECT_VERSION + '\0'), std::string::npos);

  // The packaged render tool renders a song (tiny frames, so that it is quick) with the system's
  // ffmpeg, as the installed tool does.
  const fs::path song = dir / "song.wav";
  ASSERT_EQ(test::run_child("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=1", song.string()},
                            {}, 60s)
                .exit_code,
            0);
  const fs::path video = dir / "song.mp4";
  const auto rendered =
      test::run_child(root / "usr/bin/morvelle-render", {song.string(), "-o", video.string(), "--size", "64x36"},
                      {{"LD_LIBRARY_PATH", std::nullopt}}, 300s);
  EXPECT_EQ(rendered.exit_code, 0) << rendered.out << rendered.err;
  EXPECT_GT(fs::exists(video) ? fs::file_size(video) : 0, 0U);

  // Its dependencies resolve on this system (a simulated install changes nothing).
  const auto install = test::run_child("apt-get", {"--simulate", "--no-install-recommends", "install", deb.string()},
                                       {}, 300s, dir.path());
  EXPECT_EQ(install.exit_code, 0) << install.out << install.err;
}

TEST(DebPackage, LintianFindsNoErrors) {
  if (test::run_child("lintian", {"--version"}, {}, 60s).exit_code != 0) GTEST_SKIP() << "lintian is not installed";
  test::TempDir dir;
  const fs::path deb = make_package(dir);
  ASSERT_TRUE(fs::is_regular_file(deb));
  const auto report = test::run_child("lintian", {"--tag-display-limit", "0", deb.string()}, {}, 600s);
  std::istringstream lines(report.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(line.starts_with("E: ")) << line;
  // Exit status 2 means errors were found; anything else above 0 is lintian failing to run.
  EXPECT_EQ(report.exit_code, 0) << report.out << report.err;
}

} // namespace
} // namespace morvelle
