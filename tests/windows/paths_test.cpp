/*
 * Checks that the Windows path helpers build the log, recordings and encoder paths from
 * environment variables and folders whose names are not ASCII, and that every path turned into
 * text becomes the same UTF-8. Each test sets a variable with test::ScopedEnv, where std::nullopt
 * unsets it, then compares the helper's result with the path built directly with std::filesystem.
 */
#include <gtest/gtest.h>

#include "app/startup_error.hpp"
#include "audio/tap_writer.hpp"
#include "common/path_text.hpp"
#include "common/session_log.hpp"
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
  // u8string() yields char8_t text, so its bytes are reinterpreted as char to give ScopedEnv a
  // plain std::string; the path is never empty here, so the first branch is not taken.
  test::ScopedEnv env("APPDATA", app_data.u8string().empty()
                                     ? ""
                                     : std::string(reinterpret_cast<const char*>(app_data.u8string().c_str())));
  const auto found = platform::app_data_dir();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, app_data);
  // The file must hold exactly record.entry, so the log holds this one entry and nothing else.
  const auto record = write_startup_error("boom", found);
  ASSERT_TRUE(record.log_path);
  EXPECT_EQ(*record.log_path, app_data / "Morvelle" / "startup-error.log");
  EXPECT_EQ(test::read_file(*record.log_path), record.entry);
  EXPECT_NE(record.box_text.find("Log: "), std::string::npos);
}

TEST(WindowsPaths, SessionLogUnderANonAsciiLocalAppData) {
  test::TempDir root;
  const fs::path local = root.path() / kUserFolder / "AppData" / "Local";
  const auto utf8 = local.u8string();
  // LOCALAPPDATA is the variable session_log_path reads; it appends Morvelle/morvelle.log.
  test::ScopedEnv env("LOCALAPPDATA", std::string(reinterpret_cast<const char*>(utf8.c_str())));
  const auto path = platform::session_log_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, local / "Morvelle" / "morvelle.log");
  auto log = SessionLog::open(*path);
  ASSERT_TRUE(log) << log.error().to_string();
  ASSERT_TRUE((*log)->write("regel\n"));
  // Only the tail is compared, because the log puts its own text and a blank before each written
  // line.
  EXPECT_TRUE(test::read_file(*path).ends_with(" regel\n"));
  // With the variable unset, no path is returned at all, rather than a relative one.
  test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(platform::session_log_path());
}

TEST(WindowsPaths, NoAppDataMeansNoLog) {
  test::ScopedEnv env("APPDATA", std::nullopt);
  EXPECT_FALSE(platform::app_data_dir());
}

TEST(WindowsPaths, RecordingsUnderANonAsciiProfile) {
  test::TempDir root;
  const fs::path profile = root.path() / kUserFolder;
  test::ScopedEnv env("USERPROFILE", std::string(reinterpret_cast<const char*>(profile.u8string().c_str())));
  // recordings_dir also creates the folder, which is why is_directory holds afterwards.
  auto dir = recordings_dir();
  ASSERT_TRUE(dir) << dir.error().to_string();
  EXPECT_EQ(*dir, profile / "Documents" / "Morvelle");
  EXPECT_TRUE(fs::is_directory(*dir));

  test::ScopedEnv unset("USERPROFILE", std::nullopt);
  auto missing = recordings_dir();
  ASSERT_FALSE(missing);
  // The exact error text is compared, so changing that message breaks this test.
  EXPECT_EQ(missing.error().to_string(), "kan Documents-map niet vinden");
}

TEST(WindowsPaths, EncoderCandidatesUseTheExeName) {
  test::TempDir root;
  // A directory named ffmpeg.exe next to the executable is accepted, and it wins over the real
  // file under cwd/resources, so the folder beside the exe is searched before the working
  // directory.
  fs::create_directories(root.path() / "app" / "ffmpeg" / "ffmpeg.exe"); // a folder counts
  test::write_file(root.path() / "cwd" / "resources" / "ffmpeg" / "ffmpeg.exe", "");
  auto found = find_encoder_from(root.path() / "app" / "morvelle.exe", root.path() / "cwd");
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, root.path() / "app" / "ffmpeg" / "ffmpeg.exe");
}

// A user name outside the ANSI code page: every text made from a path is the same UTF-8.
TEST(WindowsPaths, PathsBecomeUtf8TextForAnyUserName) {
  const fs::path profile = fs::path(L"C:\\Users\\Zo\u00eb \u65e5\u672c");
  // The byte string is the UTF-8 form of the wide path above; the two asserts below check the
  // conversion in both directions.
  const std::string text = "C:\\Users\\Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac";
  EXPECT_EQ(path_utf8(profile), text);
  EXPECT_EQ(path_from_utf8(text), profile);
  // The box text is a fixed header, a blank line, the message, a blank line, then "Log: " and the
  // path as UTF-8 with backslashes.
  EXPECT_EQ(error_box_text("boom", profile / "AppData" / "Morvelle" / "startup-error.log"),
            "Morvelle kon niet starten.\n\nboom\n\nLog: " + text + "\\AppData\\Morvelle\\startup-error.log");

  test::TempDir root;
  const fs::path missing = root.path() / fs::path(L"Zo\u00eb \u65e5\u672c") / "absent" / "x.f32le";
  // Creation fails because the "absent" parent folder is never made, and the error message carries
  // the full path as UTF-8.
  auto tap = TapWriter::create(missing);
  ASSERT_FALSE(tap);
  EXPECT_EQ(tap.error().message(), "kan audio-opnamebestand niet maken: " + path_utf8(missing));
  EXPECT_NE(path_utf8(missing).find("Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac"), std::string::npos);
}

} // namespace
} // namespace morvelle
