#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/session_log.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStamp = "T ";
SessionLog::StampFn fixed_stamp() {
  return [] { return std::string(kStamp); };
}

std::string contents(const fs::path& path) { return fs::exists(path) ? test::read_file(path) : std::string(); }

TEST(SessionLog, EachSessionStartsAFileAndKeepsTheOneBefore) {
  test::TempDir dir;
  const fs::path path = dir / "state" / "morvelle" / "morvelle.log";
  const fs::path previous = dir / "state" / "morvelle" / "morvelle.1.log";
  EXPECT_EQ(SessionLog::previous_path(path), previous);

  const std::vector<std::string> sessions{"first\n", "second\n", "third\n"};
  for (const auto& text : sessions) {
    auto log = SessionLog::open(path, kSessionLogCap, fixed_stamp());
    ASSERT_TRUE(log) << log.error().to_string();
    ASSERT_TRUE((*log)->write(text));
  }
  EXPECT_EQ(contents(path), "T third\n");
  EXPECT_EQ(contents(previous), "T second\n");
}

// Pieces as the console hands them: whole lines, a raw piece of several lines with an empty one,
// and an unfinished line that the next piece completes.
TEST(SessionLog, StampsEachLineOnce) {
  test::TempDir dir;
  auto log = SessionLog::open(dir / "morvelle.log", kSessionLogCap, fixed_stamp());
  ASSERT_TRUE(log);
  for (const char* piece : {"Morvelle start\n", "[tijd]\nFout\n\n", "half ", "af\n"})
    ASSERT_TRUE((*log)->write(piece));
  EXPECT_EQ(contents(dir / "morvelle.log"), "T Morvelle start\nT [tijd]\nT Fout\n\nT half af\n");
}

// With a cap of 24 bytes, lines of 10 ("T " + 7 + line feed): two fit, the third starts a new file
// and the full one becomes the previous; neither file ever passes the cap.
TEST(SessionLog, AFullFileMovesAsideAndNoFilePassesTheCap) {
  constexpr std::uintmax_t kCap = 24;
  test::TempDir dir;
  const fs::path path = dir / "morvelle.log";
  const fs::path previous = SessionLog::previous_path(path);
  auto log = SessionLog::open(path, kCap, fixed_stamp());
  ASSERT_TRUE(log);
  const struct {
    const char* line;
    const char* current;
    const char* before;
  } steps[] = {
      {"regel 1\n", "T regel 1\n", ""},
      {"regel 2\n", "T regel 1\nT regel 2\n", ""},
      {"regel 3\n", "T regel 3\n", "T regel 1\nT regel 2\n"},
      {"regel 4\n", "T regel 3\nT regel 4\n", "T regel 1\nT regel 2\n"},
      {"regel 5\n", "T regel 5\n", "T regel 3\nT regel 4\n"},
      // Longer than a whole file: its beginning, ended as a line.
      {"een regel die langer is dan het plafond\n", "T een regel die langer \n", "T regel 5\n"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE((*log)->write(step.line)) << step.line;
    EXPECT_EQ(contents(path), step.current) << step.line;
    EXPECT_EQ(contents(previous), step.before) << step.line;
    EXPECT_LE(fs::file_size(path), kCap);
  }
}

// A second copy started while the first runs: neither destroys the other's lines. On Windows the
// first copy's open file cannot be moved aside, so the second appends to it; elsewhere the first
// goes on writing the moved file. Either way the file before them both is not emptied either.
TEST(SessionLog, ASecondCopyKeepsTheFirstCopysLines) {
  test::TempDir dir;
  const fs::path path = dir / "morvelle.log";
  const fs::path previous = SessionLog::previous_path(path);
  test::write_file(previous, "T eerdere sessie\n");
  auto first = SessionLog::open(path, kSessionLogCap, fixed_stamp());
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE((*first)->write("eerste kopie start\n"));
  auto second = SessionLog::open(path, kSessionLogCap, fixed_stamp());
  ASSERT_TRUE(second) << second.error().to_string();
  ASSERT_TRUE((*second)->write("tweede kopie start\n"));
  ASSERT_TRUE((*first)->write("eerste kopie verder\n"));

  const std::string both = contents(previous) + contents(path);
  for (const char* line : {"T eerste kopie start\n", "T eerste kopie verder\n", "tweede kopie start\n"})
    EXPECT_NE(both.find(line), std::string::npos) << line << " missing from:\n" << both;
  const bool moved = contents(path).find("eerste kopie") == std::string::npos;
  if (!moved) EXPECT_EQ(contents(previous), "T eerdere sessie\n");
}

// The file that cannot be moved aside (here the previous name is taken by a folder) keeps what it
// had; this session's lines follow, marked with the process, and a full one stops this log instead
// of growing past the cap.
TEST(SessionLog, AFileThatCannotMoveAsideIsAppendedToWithAMarker) {
  constexpr std::uintmax_t kCap = 64;
  test::TempDir dir;
  const fs::path path = dir / "morvelle.log";
  fs::create_directories(SessionLog::previous_path(path) / "in de weg");
  test::write_file(path, "T vorige sessie\n");
  {
    auto log = SessionLog::open(path, kCap, fixed_stamp());
    ASSERT_TRUE(log) << log.error().to_string();
    ASSERT_TRUE((*log)->write("deze sessie\n"));
  }
  const std::string text = contents(path);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(T vorige sessie\nT \[proces [0-9]+\] deze sessie\n)"))) << text;
  EXPECT_TRUE(fs::is_directory(SessionLog::previous_path(path) / "in de weg"));

  test::write_file(path, std::string(kCap, 'x'));
  const auto full = SessionLog::open(path, kCap, fixed_stamp());
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().to_string().find(path.string()), std::string::npos) << full.error().to_string();
  EXPECT_EQ(contents(path), std::string(kCap, 'x'));
}

TEST(SessionLog, AFolderThatCannotBeMadeIsAnErrorNamingIt) {
  test::TempDir dir;
  test::write_file(dir / "state", "a file where the folder should be");
  const auto log = SessionLog::open(dir / "state" / "morvelle" / "morvelle.log");
  ASSERT_FALSE(log);
  EXPECT_NE(log.error().to_string().find((dir / "state").string()), std::string::npos) << log.error().to_string();
}

#ifdef __linux__
// A device that refuses every write (a full disk): the first write says so, later ones write
// nothing and report nothing more. The device itself is never moved aside.
TEST(SessionLog, AFailedWriteClosesTheLogOnce) {
  const fs::path full_disk = "/dev/full";
  auto log = SessionLog::open(full_disk, kSessionLogCap, fixed_stamp());
  ASSERT_TRUE(log) << log.error().to_string();
  const Status first = (*log)->write("regel\n");
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().to_string().find("/dev/full"), std::string::npos) << first.error().to_string();
  EXPECT_TRUE((*log)->write("nog een regel\n"));
  EXPECT_TRUE(fs::is_character_file(full_disk));
  EXPECT_FALSE(fs::exists(SessionLog::previous_path(full_disk)));
}
#endif

// Lines from several threads at once, across several moves aside: every line lands whole.
TEST(SessionLog, LinesFromSeveralThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  constexpr std::uintmax_t kCap = 64 * 1024;
  test::TempDir dir;
  const fs::path path = dir / "morvelle.log";
  auto opened = SessionLog::open(path, kCap, fixed_stamp());
  ASSERT_TRUE(opened);
  SessionLog& log = **opened;
  const std::string body(100, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, &body, t] {
      for (int i = 0; i < kLinesEach; ++i)
        (void)log.write("draad " + std::to_string(t) + " " + body + "\n");
    });
  for (auto& thread : threads)
    thread.join();
  std::string all = contents(SessionLog::previous_path(path)) + contents(path);
  std::size_t lines = 0;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(start, end - start);
    ASSERT_TRUE(line.starts_with("T draad ") && line.ends_with(" " + body)) << line;
    ++lines;
    start = end + 1;
  }
  // The two files hold the newest lines, at least what fits in one file.
  EXPECT_GE(lines * (body.size() + 10), kCap - body.size());
}

} // namespace
} // namespace morvelle
