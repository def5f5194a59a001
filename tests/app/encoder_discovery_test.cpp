/*
 * Tests the search for the encoder program and the recordings folder on real temporary folders.
 * Each case builds a small tree of files and folders, points the executable path and working
 * directory into it, and checks which candidate path comes back. ScopedEnv overrides PATH and
 * HOME, so the search-path fallback and the Documents folder come only from the temporary tree.
 * Failures are checked by their exact message. Some failures are made by passing a failed result
 * in place of the executable path or the working directory.
 */
#include <gtest/gtest.h>

#include "recorder/encoder_discovery.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

namespace fs = std::filesystem;

// Candidate order: beside the executable in resources/ffmpeg, then ffmpeg/, then the working
// directory's resources/ffmpeg. A folder with the encoder's name counts as found.
TEST(FindEncoder, CandidateOrder) {
  struct Row {
    const char* name;
    std::vector<std::string> present; // relative to the temp root; "dir:" prefix makes a folder
    std::string expected;
  };
  const Row rows[] = {
      {"both exe candidates: resources first",
       {"app/resources/ffmpeg/ffmpeg", "app/ffmpeg/ffmpeg"},
       "app/resources/ffmpeg/ffmpeg"},
      {"second exe candidate", {"app/ffmpeg/ffmpeg", "cwd/resources/ffmpeg/ffmpeg"}, "app/ffmpeg/ffmpeg"},
      {"working directory candidate", {"cwd/resources/ffmpeg/ffmpeg"}, "cwd/resources/ffmpeg/ffmpeg"},
      {"a folder named like the encoder", {"dir:app/ffmpeg/ffmpeg"}, "app/ffmpeg/ffmpeg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir root;
    for (const auto& entry : row.present) {
      if (entry.starts_with("dir:")) {
        // Strips the four-character "dir:" prefix, so "dir:app/ffmpeg/ffmpeg" becomes the folder
        // app/ffmpeg/ffmpeg.
        fs::create_directories(root / entry.substr(4));
      } else {
        test::write_file(root / entry, "");
      }
    }
    // The working directory always exists, even in rows that put nothing there.
    fs::create_directories(root / "cwd");
    // The executable root/app/morvelle is never written; only its parent root/app serves as the
    // base of the first two candidates.
    auto found = find_encoder_from(root / "app" / "morvelle", root / "cwd");
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(*found, root / row.expected);
  }
}

TEST(FindEncoder, FallsBackToTheSearchPathWhateverTheProbeExitStatus) {
  test::TempDir root;
  // A script that exits with status 3, so the lookup does not depend on the probe succeeding.
  test::write_file(root / "bin" / "ffmpeg", "#!/bin/sh\nexit 3\n", true);
  test::ScopedEnv path("PATH", (root / "bin").string());
  auto found = find_encoder_from(root / "app" / "morvelle", root.path());
  ASSERT_TRUE(found) << found.error().to_string();
  // The fallback gives the bare name for the search path to resolve, not root/bin/ffmpeg.
  EXPECT_EQ(*found, fs::path("ffmpeg"));
}

TEST(FindEncoder, Failures) {
  test::TempDir root;
  // This folder is never created, so the search path holds no encoder.
  test::ScopedEnv path("PATH", (root / "empty").string());
  auto missing = find_encoder_from(root / "app" / "morvelle", root.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "FFmpeg ontbreekt. Installeer ffmpeg met de pakketbeheerder of plaats "
                                         "ffmpeg in resources/ffmpeg naast het programma.");

  // A failed executable path comes back with a context prefix in front of the original error.
  auto no_exe = find_encoder_from(fail("No such file or directory (os error 2)"), root.path());
  ASSERT_FALSE(no_exe);
  EXPECT_EQ(no_exe.error().to_string(), "kan huidig exe-pad niet bepalen: No such file or directory (os error 2)");

  // A bare file name has no parent folder to search beside.
  auto no_parent = find_encoder_from(fs::path("morvelle"), root.path());
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().to_string(), "kan exe-map niet bepalen");

  auto no_cwd = find_encoder_from(root / "app" / "morvelle", fail("No such file or directory (os error 2)"));
  ASSERT_FALSE(no_cwd);
  // A failed working directory comes back as its own error, without a prefix.
  EXPECT_EQ(no_cwd.error().to_string(), "No such file or directory (os error 2)");
}

TEST(RecordingsDir, CreatesDocumentsAndMorvelle) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  auto dir = recordings_dir();
  ASSERT_TRUE(dir) << dir.error().to_string();
  EXPECT_EQ(*dir, home.path() / "Documents" / "Morvelle");
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST(RecordingsDir, Failures) {
  {
    // nullopt unsets HOME entirely.
    test::ScopedEnv env("HOME", std::nullopt);
    auto dir = recordings_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().to_string(), "kan Documents-map niet vinden");
  }
  test::TempDir home;
  // Documents exists as a plain file, so the Morvelle folder cannot be made under it.
  test::write_file(home / "Documents", "a file, not a folder");
  test::ScopedEnv env("HOME", home.path().string());
  auto dir = recordings_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "kan opname-map niet maken");
  // The message carries exactly one underlying cause.
  EXPECT_EQ(dir.error().causes().size(), 1U);
}

} // namespace
} // namespace morvelle
