#include <gtest/gtest.h>

#include "app/startup_error.hpp"
#include "platform/env.hpp"
#include "recorder/encoder_discovery.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

namespace fs = std::filesystem;

// A user folder with characters outside ASCII, written as UTF-8 in the test and as wide text by
// the program.
const fs::path kUserFolder = fs::path(L"Jos\u00e9 \u00c5sa");

TEST(WindowsPaths, StartupLogUnderANonAsciiAppData) {
  test::TempDir root;
  const fs::path app_data = root.path() / kUserFolder / "AppData";
  test::ScopedEnv env("APPDATA", app_data.u8string().empty()
                                     ? ""
                                     : std::string(reinterpret_cast<const char*>(app_data.u8string().c_str())));
  const auto found = platform::app_data_dir();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, app_data);
  const auto record = write_startup_error("boom", found);
  ASSERT_TRUE(record.log_path);
  EXPECT_EQ(*record.log_path, app_data / "Morvelle" / "startup-error.log");
  EXPECT_EQ(test::read_file(*record.log_path), record.entry);
  EXPECT_NE(record.box_text.find("Log: "), std::string::npos);
}

TEST(WindowsPaths, NoAppDataMeansNoLog) {
  test::ScopedEnv env("APPDATA", std::nullopt);
  EXPECT_FALSE(platform::app_data_dir());
}

TEST(WindowsPaths, RecordingsUnderANonAsciiProfile) {
  test::TempDir root;
  const fs::path profile = root.path() / kUserFolder;
  test::ScopedEnv env("USERPROFILE", std::string(reinterpret_cast<const char*>(profile.u8string().c_str())));
  auto dir = recordings_dir();
  ASSERT_TRUE(dir) << dir.error().to_string();
  EXPECT_EQ(*dir, profile / "Documents" / "Morvelle");
  EXPECT_TRUE(fs::is_directory(*dir));

  test::ScopedEnv unset("USERPROFILE", std::nullopt);
  auto missing = recordings_dir();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "kan Documents-map niet vinden");
}

TEST(WindowsPaths, EncoderCandidatesUseTheExeName) {
  test::TempDir root;
  fs::create_directories(root.path() / "app" / "ffmpeg" / "ffmpeg.exe"); // a folder counts
  test::write_file(root.path() / "cwd" / "resources" / "ffmpeg" / "ffmpeg.exe", "");
  auto found = find_encoder_from(root.path() / "app" / "morvelle.exe", root.path() / "cwd");
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, root.path() / "app" / "ffmpeg" / "ffmpeg.exe");
}

} // namespace
} // namespace morvelle
