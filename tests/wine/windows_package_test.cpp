/*
 * Checks the packaged Windows folder without running it. Every .exe in it goes through
 * missing_imports against a list of DLLs a clean Windows 10 PC has. The import check is shown to
 * fail on folders with one DLL removed and on files that are not whole PE files. The two programs'
 * manifest, icon and version resources are read back with wrestool and icotool and compared with
 * bytes built here from the version macro. The licence files are searched for fixed phrases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "pe_imports.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"
#include "wine_prefix.hpp"

// The packaged Windows folder as a clean Windows 10 PC loads it, what Explorer reads from
// morvelle.exe, and the licences the folder carries. Nothing here runs under Wine.
namespace morvelle {
namespace {

namespace fs = std::filesystem;

// Read in lower case by read_dll_list; SetUp fails on an empty list, which is also what an
// unreadable file gives.
const fs::path kSystemDlls = fs::path(MORVELLE_SOURCE_DIR) / "tests" / "wine" / "windows10_system_dlls.txt";

fs::path dist() { return test::windows_build_dir() / "dist" / "Morvelle"; }

// The same byte-wise lower-casing as the import reader, here for file extensions, file names and
// licence text.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Ends every line with a newline, so an empty list gives "" and a failing EXPECT_EQ prints one
// missing import per line.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  return text;
}

class WindowsPackage : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(dist() / "morvelle.exe")) << dist() << ": run tools/package-windows.sh first";
    system_dlls_ = test::read_dll_list(kSystemDlls);
    ASSERT_FALSE(system_dlls_.empty()) << kSystemDlls;
  }
  std::vector<std::string> system_dlls_;
};

// The tree is searched recursively, so an .exe in a subfolder is also walked, and its imports must
// lie in its own folder, the parent that missing_imports searches.
TEST_F(WindowsPackage, EveryProgramFindsEveryDllItLoads) {
  std::vector<fs::path> programs;
  for (const auto& entry : fs::recursive_directory_iterator(dist()))
    if (entry.is_regular_file() && lower(entry.path().extension().string()) == ".exe") programs.push_back(entry.path());
  ASSERT_GE(programs.size(), 3u) << "morvelle.exe, morvelle-render.exe and ffmpeg.exe";
  EXPECT_TRUE(fs::exists(dist() / "morvelle-render.exe")) << "the render tool lies beside the program";
  for (const fs::path& program : programs)
    EXPECT_EQ(joined(test::missing_imports(program, system_dlls_)), "") << program;
  // The runtime DLLs are there because the program needs them, not by habit.
  EXPECT_TRUE(fs::exists(dist() / "vcruntime140.dll"));
}

// The check itself: a package that lacks a DLL fails it the way a clean PC fails to start it.
TEST_F(WindowsPackage, ImportCheckNamesWhatAnIncompletePackageLacks) {
  struct Case {
    const char* removed;
    std::string missing;
  };
  // Each removal must give exactly this output, spelled as the importer's table spells it; with
  // wgpu_native.dll gone its own imports are never read, so only the program's import of it shows.
  const Case cases[] = {
      {"vcruntime140.dll", "wgpu_native.dll: VCRUNTIME140.dll\n"},
      {"wgpu_native.dll", "morvelle.exe: wgpu_native.dll\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // Only the folder's top level is copied, and the walk starts from morvelle.exe alone.
    for (const auto& entry : fs::directory_iterator(dist()))
      if (entry.is_regular_file() && entry.path().filename() != c.removed)
        fs::copy_file(entry.path(), dir / entry.path().filename().string());
    ASSERT_FALSE(fs::exists(dir / c.removed));
    EXPECT_EQ(joined(test::missing_imports(dir / "morvelle.exe", system_dlls_)), c.missing) << "without " << c.removed;
  }
}

TEST_F(WindowsPackage, ImportReaderRejectsWhatIsNoWholePeFile) {
  test::TempDir dir;
  const std::string dll = test::read_file(dist() / "wgpu_native.dll");
  constexpr std::size_t kHeadersOnly = 1024;
  // A text file and a copy cut to its first 1024 bytes must both give an error instead of a list.
  const std::pair<const char*, std::string> cases[] = {
      {"text.dll", "licence text, not a program"},
      {"truncated.dll", dll.substr(0, kHeadersOnly)},
  };
  for (const auto& [name, content] : cases) {
    test::write_file(dir / name, content);
    const auto imports = test::pe_imports(dir / name);
    EXPECT_FALSE(imports.has_value()) << name;
  }
  const auto whole = test::pe_imports(dist() / "wgpu_native.dll");
  ASSERT_TRUE(whole.has_value()) << whole.error();
  // Matched case-sensitively, in the spelling the DLL's import table uses.
  EXPECT_TRUE(std::ranges::find(*whole, "VCRUNTIME140.dll") != whole->end()) << joined(*whole);
}

// The manifest, the icon at every size Windows draws and the version resource of `exe`.
void check_resources(const fs::path& exe, const std::string& description) {
  const test::ChildResult manifest = test::run_child("wrestool", {"-x", "--raw", "-t", "24", exe.string()});
  ASSERT_EQ(manifest.exit_code, 0) << manifest.err;
  const std::string manifest_parts[] = {
      R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)",
      R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
      R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
      R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)", // Windows 10 and 11
      R"(level="asInvoker")",
  };
  // Each part must occur verbatim in the raw manifest text.
  for (const std::string& part : manifest_parts)
    EXPECT_NE(manifest.out.find(part), std::string::npos) << part << "\n" << manifest.out;

  test::TempDir dir;
  const test::ChildResult icon =
      test::run_child("wrestool", {"-x", "-t", "14", "-o", (dir / "icon.ico").string(), exe.string()});
  ASSERT_EQ(icon.exit_code, 0) << icon.err;
  const test::ChildResult listed = test::run_child("icotool", {"-l", (dir / "icon.ico").string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // Each size must be listed with a 32-bit depth; an entry of that size at another depth does not
  // match.
  for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
    const std::string entry =
        "--width=" + std::to_string(size) + " --height=" + std::to_string(size) + " --bit-depth=32";
    EXPECT_NE(listed.out.find(entry), std::string::npos) << size << " px\n" << listed.out;
  }

  const test::ChildResult version = test::run_child("wrestool", {"-x", "--raw", "-t", "16", exe.string()});
  ASSERT_EQ(version.exit_code, 0) << version.err;
  // The version block's strings are UTF-16; ours are ASCII.
  std::string text;
  // Keeps each two-byte unit whose second byte is 0 and first is not as that ASCII character, and
  // turns every other pair into '|': "P",0 gives P and a 0,0 terminator gives |. The pairs start
  // at offset 0, so they line up only if the strings start at even offsets.
  for (std::size_t i = 0; i + 1 < version.out.size(); i += 2)
    text += version.out[i + 1] == '\0' && version.out[i] != '\0' ? version.out[i] : '|';
  // A key, its terminator and padding, its value.
  const std::pair<std::string, std::string> strings[] = {
      {"ProductName", "Morvelle"},
      {"ProductVersion", MORVELLE_PROJECT_VERSION},
      {"FileVersion", MORVELLE_PROJECT_VERSION},
      {"FileDescription", description},
      {"OriginalFilename", exe.filename().string()},
  };
  // The key, one or two '|' for terminator and padding, the value with its dots escaped, then '|':
  // version 1.2.3 needs "ProductVersion||1.2.3|" or the one-bar form.
  for (const auto& [key, value] : strings)
    EXPECT_TRUE(std::regex_search(
        text, std::regex(key + "\\|{1,2}" + std::regex_replace(value, std::regex("\\."), "\\.") + "\\|")))
        << key << " = " << value << "\n"
        << text;
  // The fixed part Explorer shows as "File version": major.minor.patch.0 in two 32-bit words.
  int major = 0, minor = 0, patch = 0;
  // The macro must begin with three dot-separated numbers; anything after the third is ignored.
  ASSERT_EQ(std::sscanf(MORVELLE_PROJECT_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
  // Packs two 16-bit halves into a 32-bit word and returns its bytes low byte first: word(1, 2)
  // gives 02 00 01 00.
  const auto word = [](int high, int low) {
    const auto value = static_cast<std::uint32_t>(high) << 16 | static_cast<std::uint32_t>(low);
    return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8 & 0xff),
                       static_cast<char>(value >> 16 & 0xff), static_cast<char>(value >> 24)};
  };
  constexpr std::uint32_t kFixedSignature = 0xfeef04bd;
  std::string fixed = word(kFixedSignature >> 16, kFixedSignature & 0xffff);
  // The signature is followed by word(1, 0) and then the file version and the product version,
  // each as major.minor then patch.0, so 1.2.3 gives the same two words twice.
  fixed += word(1, 0) + word(major, minor) + word(patch, 0) + word(major, minor) + word(patch, 0);
  EXPECT_NE(version.out.find(fixed), std::string::npos)
      << "no fixed file and product version " << MORVELLE_PROJECT_VERSION;
}

// What Windows and Explorer read from the programs' resources, read back with Debian's icoutils.
TEST_F(WindowsPackage, ProgramsCarryTheirManifestIconAndVersion) {
  const struct {
    const char* file;
    const char* description;
  } programs[] = {{"morvelle.exe", "Morvelle muziekvisualisatie"}, {"morvelle-render.exe", "Morvelle song naar video"}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.file);
    check_resources(dist() / program.file, program.description);
  }
}

TEST_F(WindowsPackage, CarriesTheLicencesOfWhatItBundles) {
  const fs::path licenses = dist() / "licenses";
  struct Case {
    const char* file;
    const char* says;
  };
  const Case cases[] = {
      {"ffmpeg.txt", "General Public License"},
      {"ffmpeg.txt", "Source: FFmpeg's source code for this version"},
      {"ffmpeg.txt", "--enable-libx264"},
      {"gpl-3.0.txt", "GNU GENERAL PUBLIC LICENSE"},
      {"wgpu-native.txt", "Permission is hereby granted"},
      {"apache-2.0.txt", "Apache License"},
      {"glfw.txt", "Camilla L"},
      {"dear-imgui.txt", "Omar Cornut"},
      {"stb.txt", "Sean Barrett"},
      {"microsoft-cpp-runtime.txt", "Distributable Code"},
  };
  for (const Case& c : cases)
    EXPECT_NE(test::read_file(licenses / c.file).find(c.says), std::string::npos) << c.file << ": " << c.says;
  // Every Microsoft DLL shipped is named in the terms it is shipped under.
  const std::string runtime_terms = lower(test::read_file(licenses / "microsoft-cpp-runtime.txt"));
  // Only the top level is checked: any file whose lower-case name starts with vcruntime, msvcp or
  // concrt must appear by its full lower-case name in the lower-cased terms.
  for (const auto& entry : fs::directory_iterator(dist())) {
    const std::string name = lower(entry.path().filename().string());
    if (name.starts_with("vcruntime") || name.starts_with("msvcp") || name.starts_with("concrt"))
      EXPECT_NE(runtime_terms.find(name), std::string::npos) << name;
  }
}

} // namespace
} // namespace morvelle
