/*
 * Checks what the program shows and logs when it fails to start. The box text carries the report
 * and, when a log path is known, a line naming it. The log sits in a "Morvelle" folder under the
 * given folder and keeps only the newest report, stamped with the time. With no folder nothing is
 * written, and a failed write still names the intended path. Panic texts get a prefix and a
 * fallback for empty or null messages.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/startup.hpp"
#include "app/startup_error.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

TEST(StartupError, BoxTextWithAndWithoutLog) {
  EXPECT_EQ(error_box_text("boom", std::filesystem::path("/x/Morvelle/startup-error.log")),
            "Morvelle kon niet starten.\n\nboom\n\nLog: /x/Morvelle/startup-error.log");
  EXPECT_EQ(error_box_text("boom", std::nullopt), "Morvelle kon niet starten.\n\nboom");
}

TEST(StartupError, LogHoldsOnlyTheLastReport) {
  test::TempDir dir;
  // This multi-line report is replaced by the next one, so the file ends up equal to the second
  // record's entry alone.
  write_startup_error("first\nsecond line", dir.path());
  const auto record = write_startup_error("Panic: later", dir.path());
  ASSERT_TRUE(record.log_path);
  EXPECT_EQ(*record.log_path, dir.path() / "Morvelle" / "startup-error.log");
  const std::string log = test::read_file(*record.log_path);
  EXPECT_EQ(log, record.entry);
  // The entry is a bracketed date and time on its own line, then the report, then a newline.
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\nPanic: later\n)"))) << log;
  EXPECT_NE(record.box_text.find("Log: " + record.log_path->string()), std::string::npos);
}

TEST(StartupError, WithoutAFolderNothingIsWritten) {
  const auto record = write_startup_error("boom", std::nullopt);
  EXPECT_FALSE(record.log_path);
  EXPECT_EQ(record.box_text, "Morvelle kon niet starten.\n\nboom");
}

TEST(StartupError, UnwritableFolderStillNamesThePath) {
  // A file where the folder should be (permissions would not stop root).
  test::TempDir dir;
  test::write_file(dir / "Morvelle", "not a folder");
  const auto record = write_startup_error("boom", dir.path());
  ASSERT_TRUE(record.log_path);
  // Nothing could be created there, yet the path is still returned and still shown in the box
  // text.
  EXPECT_FALSE(std::filesystem::exists(*record.log_path));
  EXPECT_NE(record.box_text.find("\n\nLog: " + (dir.path() / "Morvelle" / "startup-error.log").string()),
            std::string::npos);
}

TEST(StartupError, PanicTexts) {
  EXPECT_EQ(panic_message("index out of range"), "Panic: index out of range");
  EXPECT_EQ(panic_message(""), "Panic: Onbekende paniek tijdens opstarten");
  // A null pointer falls back to the same text as an empty message.
  EXPECT_EQ(panic_message(nullptr), "Panic: Onbekende paniek tijdens opstarten");
}

} // namespace
} // namespace morvelle
