#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "render/song_timeline.hpp"
#include "song_files.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

const std::filesystem::path kTool = std::filesystem::path(MORVELLE_BINARY_DIR) / "morvelle-render";
const std::string kTinySize = "64x36";
constexpr int kFailureExit = 1;
constexpr int kUsageExit = 2;
constexpr int kCancelledExit = 130;

// Songs and other files to hand the tool, made once for the suite.
class RenderTool : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::write_wav(file("clicks.wav"), test::click_song(2.0), kRenderSampleRate);
    test::write_wav(file("long.wav"), test::click_song(30.0), kRenderSampleRate);
    test::write_wav(file("silent-header.wav"), {}, kRenderSampleRate);
    test::write_file(file("empty.mp3"), "");
    test::write_file(file("notes.txt"), "geen geluid, wel tekst\n");
    const auto made =
        test::run_child("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=64x36:rate=10:duration=1", path_text(file("picture.mp4"))});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path file(const std::string& name) { return dir_->path() / name; }
  static std::string path_text(const std::filesystem::path& path) { return path.string(); }

  static inline test::TempDir* dir_ = nullptr;
};

// Each bad input ends the tool with a Dutch line that names the cause, and nothing written.
TEST_F(RenderTool, RefusesBadInputWithoutWritingAnything) {
  test::TempDir out;
  const std::string output = path_text(out / "video.mp4");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  } cases[] = {
      {"missing file", {path_text(file("missing.wav")), "-o", output}, kFailureExit, "missing.wav niet lezen"},
      {"not a sound file", {path_text(file("notes.txt")), "-o", output}, kFailureExit, "notes.txt niet lezen"},
      {"no sound", {path_text(file("picture.mp4")), "-o", output}, kFailureExit, "picture.mp4 bevat geen geluid"},
      {"empty file", {path_text(file("empty.mp3")), "-o", output}, kFailureExit, "empty.mp3 is leeg"},
      {"no length", {path_text(file("silent-header.wav")), "-o", output}, kFailureExit, "silent-header.wav is leeg"},
      {"from past the end",
       {path_text(file("clicks.wav")), "-o", output, "--from", "5"},
       kFailureExit,
       "--from ligt voorbij het einde"},
      {"to before from",
       {path_text(file("clicks.wav")), "-o", output, "--from", "1.5", "--to", "1"},
       kFailureExit,
       "--to ligt niet na --from"},
      {"folder missing",
       {path_text(file("clicks.wav")), "-o", path_text(out / "nergens" / "video.mp4")},
       kFailureExit,
       "kan niet schrijven in"},
      {"no song", {"-o", output}, kUsageExit, "geluidsbestand ontbreekt"},
      {"unknown resolution",
       {path_text(file("clicks.wav")), "--resolution", "8k"},
       kUsageExit,
       "ongeldige waarde voor --resolution"},
      {"slider out of range",
       {path_text(file("clicks.wav")), "--matrix-glow", "9"},
       kUsageExit,
       "ongeldige waarde voor --matrix-glow"},
      {"bad seed", {path_text(file("clicks.wav")), "--seed", "-3"}, kUsageExit, "ongeldige waarde voor --seed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--size", kTinySize});
    const auto run = test::run_child(kTool, args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{});
  }
}

// Without -o the video goes to the recordings folder under the song's name; the seed it prints
// gives the same render again.
TEST_F(RenderTool, WritesToTheRecordingsFolderAndTellsItsSeed) {
  test::TempDir home;
  const auto run = test::run_child(kTool, {path_text(file("clicks.wav")), "--size", kTinySize, "--visual", "matrix"},
                                   {{"HOME", path_text(home.path())}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::smatch seed;
  EXPECT_TRUE(std::regex_search(run.out, seed, std::regex(R"(Seed: ([0-9]+) )"))) << run.out;
  // Standard error is no terminal here: plain lines, the last at 100 %.
  EXPECT_NE(run.err.find("Renderen: 100 % (120/120 frames"), std::string::npos) << run.err;
  const auto folder = home.path() / "Documents" / "Morvelle";
  const auto names = test::names_in(folder);
  ASSERT_EQ(names.size(), 1u) << run.out;
  EXPECT_TRUE(std::regex_match(*names.begin(), std::regex(R"(morvelle_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_clicks\.mp4)")))
      << *names.begin();
}

// Ctrl-C in the middle, a request to end, or the terminal closing stops the render, removes what it
// wrote and ends with status 130.
TEST_F(RenderTool, InterruptStopsCleanly) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    test::TempDir out;
    test::BackgroundChild child(kTool,
                                {path_text(file("long.wav")), "-o", path_text(out / "video.mp4"), "--size", kTinySize});
    ASSERT_TRUE(
        test::eventually([&] { return child.err().find("Renderen: 10 %") != std::string::npos || !child.running(); },
                         std::chrono::minutes(3)))
        << child.err();
    ASSERT_TRUE(child.running()) << child.out() << child.err();
    ASSERT_EQ(::kill(child.pid(), signal_number), 0);
    const auto code = child.wait_for(std::chrono::minutes(2));
    ASSERT_TRUE(code) << signal_number << child.err();
    EXPECT_EQ(*code, kCancelledExit) << signal_number << child.err();
    EXPECT_NE(child.err().find("Render afgebroken"), std::string::npos) << signal_number << child.err();
    EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{}) << signal_number;
  }
}

} // namespace
} // namespace morvelle
