/*
 * Installs the build into a temporary prefix named with quote, dollar, backtick and percent
 * characters, then checks what landed there and starts the installed program the way a desktop
 * menu would. The first test checks the two programs' permission bits, the library, manuals and
 * docs, each icon's PNG dimensions and the menu entry's keys, and runs desktop-file-validate on
 * the entry. The second unquotes the entry's Exec line and starts that command under a private X
 * server, with its own home, config and state folders and working folder. It then reads /proc maps
 * to see which library copy is loaded, checks the window class and ends the program with Escape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sys/stat.h>

#include "support/child_run.hpp"
#include "support/desktop_entry.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A prefix with every character the menu entry's command line has to quote or escape.
const std::string kAwkwardPrefix = "it's \"$HOME\" `x` 100%";
// Each size must be installed as an N x N PNG, for example 48 under 48x48/apps.
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

test::ChildResult install_into(const fs::path& prefix) {
  // No environment changes, and at most 120 seconds for the install to finish.
  return test::run_child("cmake", {"--install", MORVELLE_BINARY_DIR, "--prefix", prefix.string()}, {}, 120s);
}

// Width and height from a PNG's header; {0, 0} when the file is no PNG.
std::pair<int, int> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // 24 bytes cover the 8-byte signature, the IHDR chunk's length and type, then width at offset 16
  // and height at 20; a shorter file leaves the stream failed, giving {0, 0}.
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!in || !std::equal(signature, signature + 8, head)) return {0, 0};
  // Big-endian read: bytes 00 00 02 00 give 512.
  const auto be32 = [&](int at) {
    return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
  };
  return {be32(16), be32(20)};
}

bool executable(const fs::path& file) {
  struct stat st {};
  // Both the owner and everyone else must be able to run it; stat follows links, so a link to a
  // regular executable also passes.
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) && (st.st_mode & S_IXOTH);
}

TEST(Install, PutsTheProgramItsLibraryMenuEntryAndIconsUnderThePrefix) {
  test::TempDir dir;
  const fs::path prefix = dir / kAwkwardPrefix;
  const auto installed = install_into(prefix);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  EXPECT_TRUE(executable(prefix / "bin" / "morvelle"));
  EXPECT_TRUE(executable(prefix / "bin" / "morvelle-render"));
  for (const char* file :
       {"lib/morvelle/libwgpu_native.so", "share/man/man1/morvelle.1.gz", "share/man/man1/morvelle-render.1.gz",
        "share/doc/morvelle/copyright", "share/doc/morvelle/changelog.gz"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  for (const int size : kIconSizes) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(prefix / "share/icons/hicolor" / dim / "apps/morvelle.png"), std::make_pair(size, size)) << dim;
  }

  const fs::path entry_file = prefix / "share/applications/morvelle.desktop";
  const auto entry = test::read_desktop_entry(entry_file);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->at("Type"), "Application");
  EXPECT_EQ(entry->at("Name"), "Morvelle");
  EXPECT_EQ(entry->at("Icon"), "morvelle");
  EXPECT_EQ(entry->at("Terminal"), "false");
  // A leading semicolon lets the first category match too: "AudioVideo;Player;" becomes
  // ";AudioVideo;Player;", which contains ";AudioVideo;".
  EXPECT_NE((";" + entry->at("Categories")).find(";AudioVideo;"), std::string::npos) << entry->at("Categories");
  const auto validated = test::run_child("desktop-file-validate", {entry_file.string()}, {}, 60s);
  EXPECT_EQ(validated.exit_code, 0) << validated.out << validated.err;
}

// Started the way the desktop menu starts it, from a working folder of its own, the installed
// program runs on the library installed with it (not the build's) and ends with status 0 on Esc.
TEST(Install, MenuEntryStartsTheInstalledProgram) {
  test::TempDir dir;
  const fs::path prefix = dir / kAwkwardPrefix;
  const auto installed = install_into(prefix);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const auto entry = test::read_desktop_entry(prefix / "share/applications/morvelle.desktop");
  ASSERT_TRUE(entry.has_value());
  const auto command = test::exec_arguments(entry->at("Exec"));
  ASSERT_TRUE(command.has_value()) << entry->at("Exec");
  // A single word means the Exec line carries nothing but the program, with no field codes or
  // extra arguments.
  ASSERT_EQ(command->size(), 1u) << entry->at("Exec");
  // Unquoting must give back the awkward prefix exactly.
  EXPECT_EQ(fs::path(command->front()), prefix / "bin" / "morvelle");

  test::XServer x(1600, 900);
  ASSERT_TRUE(x.ok());
  fs::create_directories(dir / "work");
  // With LD_LIBRARY_PATH unset, only the installed program's own lookup can find the library;
  // PULSE_SERVER names a socket that does not exist, so no sound server answers.
  test::BackgroundChild program(command->front(), {},
                                {{"HOME", (dir / "home").string()},
                                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                                 {"XDG_STATE_HOME", (dir / "state").string()},
                                 {"LD_LIBRARY_PATH", std::nullopt},
                                 {"PULSE_SERVER", "unix:" + (dir / "no-pulse").string()}},
                                dir / "work");
  std::string id;
  ASSERT_TRUE(test::eventually(
      [&] {
        const std::string found = test::run_child("xdotool", {"search", "--onlyvisible", "--name", "^Morvelle$"}).out;
        id = found.substr(0, found.find('\n'));
        // Stop waiting once a window shows or the program has already ended.
        return !id.empty() || !program.running();
      },
      120s));
  ASSERT_FALSE(id.empty()) << program.out() << program.err();
  EXPECT_TRUE(program.out().starts_with("Morvelle start\nFFmpeg: ffmpeg\n")) << program.out();

  const std::string maps = test::read_file("/proc/" + std::to_string(program.pid()) + "/maps");
  const std::string library = (prefix / "lib/morvelle/libwgpu_native.so").string();
  // Each maps line ends in its path, so the trailing line feed keeps a longer path sharing this
  // prefix from matching.
  EXPECT_NE(maps.find(library + "\n"), std::string::npos) << "not mapped: " << library;
  EXPECT_EQ(maps.find(MORVELLE_BINARY_DIR), std::string::npos) << "the program uses the build folder";

  // The desktop matches the window to its menu entry by the window's class.
  const std::string wm_class = test::run_child("xprop", {"-id", id, "WM_CLASS"}).out;
  // xprop prints the instance, then the class, both quoted; ", \"" picks out the class part.
  EXPECT_NE(wm_class.find(", \"" + entry->at("StartupWMClass") + "\""), std::string::npos) << wm_class;

  test::run_child("xdotool", {"key", "--window", id, "Escape"});
  // wait_for gives the exit status, which must be 0 after Escape.
  EXPECT_EQ(program.wait_for(120s), 0) << program.out() << program.err();
}

} // namespace
} // namespace morvelle
