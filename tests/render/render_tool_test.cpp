/*
 * Runs the built morvelle-render program as a child process and checks its exit status, its
 * standard error and the files it leaves behind. The cases cover bad input, end signals, refused
 * outputs, cleanup of earlier leftovers, and part renders joined with --join. SetUpTestSuite makes
 * the input files once in one suite folder, reached through file(). Each test makes its own output
 * folders. The join test decodes both the whole render and the joined one with the encoder, then
 * compares their frame times and sound samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "media_readback.hpp"
#include "platform/file_claim.hpp"
#include "recorder/encoder_discovery.hpp"
#include "render/song_timeline.hpp"
#include "song_files.hpp"
#include "support/child_run.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

// Taken from the build folder, so the suite runs the binary just built rather than any
// morvelle-render on PATH.
const std::filesystem::path kTool = std::filesystem::path(MORVELLE_BINARY_DIR) / "morvelle-render";
// Handed to --size so frames stay tiny; it matches the testsrc picture in picture.mp4 and the
// width and height the join test decodes with.
const std::string kTinySize = "64x36";
// Status 1 is for refused input or output, 2 for a wrong command line, and 130 (128 plus SIGINT's
// number, the shell convention) for every end request, SIGTERM and SIGHUP included.
constexpr int kFailureExit = 1;
constexpr int kUsageExit = 2;
constexpr int kCancelledExit = 130;

// Songs and other files to hand the tool, made once for the suite.
class RenderTool : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::write_wav(file("clicks.wav"), test::click_song(2.0), kRenderSampleRate);
    // Thirty seconds keep the render busy long enough for the signal test to reach 10 % and still
    // find the child running.
    test::write_wav(file("long.wav"), test::click_song(30.0), kRenderSampleRate);
    // An empty span gives a complete WAV header with zero data bytes: the file is not empty on
    // disk, yet has no length, unlike the zero-byte empty.mp3.
    test::write_wav(file("silent-header.wav"), {}, kRenderSampleRate);
    test::write_file(file("empty.mp3"), "");
    // More channels than the decoder knows a way down to stereo for.
    constexpr std::uint16_t kManyChannels = 10;
    // The same click samples go into all ten channels; only the channel count makes this file
    // fail.
    test::write_wav(file("ten-channels.wav"), test::click_song(0.5), kRenderSampleRate, kManyChannels);
    test::write_file(file("notes.txt"), "geen geluid, wel tekst\n");
    // testsrc through lavfi gives a one-second video-only file, with no audio stream, for the "no
    // sound" case; -nostdin keeps ffmpeg off the test's standard input.
    const auto made =
        test::run_child("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=64x36:rate=10:duration=1", path_text(file("picture.mp4"))});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  // Resetting the pointer means file() cannot reach a deleted folder.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, since dir_ is null outside them.
  static std::filesystem::path file(const std::string& name) { return dir_->path() / name; }
  static std::string path_text(const std::filesystem::path& path) { return path.string(); }

  // Static inline, so every test of the suite shares the one folder made in SetUpTestSuite.
  static inline test::TempDir* dir_ = nullptr;
};

// Each bad input ends the tool with a Dutch line that names the cause, and nothing written.
TEST_F(RenderTool, RefusesBadInputWithoutWritingAnything) {
  test::TempDir out;
  // Only a path: nothing is created there, so any file in out afterwards was written by the tool.
  const std::string output = path_text(out / "video.mp4");
  // says is a substring looked for in standard error, not the whole line, since several messages
  // carry full paths.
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
      {"channels without a way down to stereo",
       {path_text(file("ten-channels.wav")), "-o", output},
       kFailureExit,
       "kan het geluid van " + path_text(file("ten-channels.wav")) + " niet naar stereo omzetten"},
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
    // Appended after the song and -o, so every case also passes an option after the song, even the
    // usage cases that lack -o.
    args.insert(args.end(), {"--size", kTinySize});
    const auto run = test::run_child(kTool, args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // Checked after each case; for "folder missing" this also shows the tool did not create the
    // nergens folder.
    EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{});
  }
}

// Without -o the video goes to the recordings folder under the song's name; the seed it prints
// gives the same render again.
TEST_F(RenderTool, WritesToTheRecordingsFolderAndTellsItsSeed) {
  // HOME points at an empty folder, so the recordings folder is made there and no real home folder
  // is touched.
  test::TempDir home;
  const auto run = test::run_child(kTool, {path_text(file("clicks.wav")), "--size", kTinySize, "--visual", "matrix"},
                                   {{"HOME", path_text(home.path())}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::smatch seed;
  // The seed must be printed on standard output as digits followed by a space.
  EXPECT_TRUE(std::regex_search(run.out, seed, std::regex(R"(Seed: ([0-9]+) )"))) << run.out;
  // Standard error is no terminal here: plain lines, the last at 100 %.
  EXPECT_NE(run.err.find("Renderen: 100 % (120/120 frames"), std::string::npos) << run.err;
  // The recordings folder lies at Documents/Morvelle under HOME.
  const auto folder = home.path() / "Documents" / "Morvelle";
  const auto names = test::names_in(folder);
  // Exactly one name: the video, with no lock, sound or part file beside it.
  ASSERT_EQ(names.size(), 1u) << run.out;
  // The name is morvelle_, the date and time with dashes, an underscore, then the song's stem
  // "clicks" with .mp4.
  EXPECT_TRUE(std::regex_match(*names.begin(), std::regex(R"(morvelle_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_clicks\.mp4)")))
      << *names.begin();
}

// Ctrl-C, a kill and a closed terminal in the middle stop the render, remove what it wrote and end
// with status 130.
TEST_F(RenderTool, EndRequestsStopCleanly) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir out;
    // Started without waiting, so the test can watch its standard error and signal it mid-render.
    test::BackgroundChild child(kTool,
                                {path_text(file("long.wav")), "-o", path_text(out / "video.mp4"), "--size", kTinySize});
    // Waits up to three minutes for 10 % progress, or stops early if the child ends, so a quick
    // exit is reported below instead of waiting out the timeout.
    ASSERT_TRUE(
        test::eventually([&] { return child.err().find("Renderen: 10 %") != std::string::npos || !child.running(); },
                         std::chrono::minutes(3)))
        << child.err();
    // A render that already ended cannot show cancellation; the signal must reach a running
    // render.
    ASSERT_TRUE(child.running()) << child.out() << child.err();
    ASSERT_EQ(::kill(child.pid(), c.signal), 0);
    // Empty when the child did not end within two minutes, which fails the assert that follows.
    const auto code = child.wait_for(std::chrono::minutes(2));
    ASSERT_TRUE(code) << child.err();
    EXPECT_EQ(*code, kCancelledExit) << child.err();
    EXPECT_NE(child.err().find("Render afgebroken"), std::string::npos) << child.err();
    // Every file is gone, partial ones included.
    EXPECT_EQ(test::names_in(out.path()), std::set<std::string>{});
  }
}

// An output the render must not write is refused before the song is decoded: the song itself
// under any name, a folder, an existing file unless --overwrite says so.
TEST_F(RenderTool, RefusesAnOutputItMustNotWriteBeforeDecoding) {
  test::TempDir dir;
  const auto song = dir / "song.wav";
  test::write_wav(song, test::click_song(1.0), kRenderSampleRate);
  // Kept so every case can check that the song's bytes were never touched.
  const auto song_bytes = std::filesystem::file_size(song);
  // A symlink with a video name points at the song, so only resolving the path can show it is the
  // song.
  std::filesystem::create_symlink(song, dir / "link.mp4");
  std::filesystem::create_directory(dir / "folder.mp4");
  test::write_file(dir / "old.mp4", "earlier video");
  // The encoder program, through a stand-in that notes each start: a refusal starts no decode.
  const auto bin = dir / "bin";
  std::filesystem::create_directory(bin);
  const auto starts = dir / "starts.txt";
  test::write_file(bin / "ffmpeg",
                   "#!/bin/sh\necho \"$*\" >> '" + path_text(starts) + "'\nexec /usr/bin/ffmpeg \"$@\"\n", true);
  // bin comes first on PATH, so the tool starts the logging script whenever it runs ffmpeg.
  const test::EnvChanges env{{"PATH", path_text(bin) + ":/usr/bin:/bin"}};
  // A start counts as a decode only when its arguments mention f32le, so other logged starts do
  // not count as one.
  const auto decoded = [&] {
    return std::filesystem::exists(starts) && test::read_file(starts).find("f32le") != std::string::npos;
  };
  // --overwrite replaces an earlier file, never the song or a folder.
  const struct {
    const char* name;
    std::string output;
    bool overwrite;
    const char* says; // nullptr: written
  } cases[] = {
      {"the song", path_text(song), true, "dat is het nummer zelf"},
      {"the song through ./", "./song.wav", true, "dat is het nummer zelf"},
      {"a link to the song", path_text(dir / "link.mp4"), true, "dat is het nummer zelf"},
      {"a folder", path_text(dir / "folder.mp4"), true, "dat is een map"},
      {"an existing file", path_text(dir / "old.mp4"), false, "bestaat al (--overwrite vervangt het)"},
      {"an existing file with --overwrite", path_text(dir / "old.mp4"), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case, so a decode logged by an earlier case is not blamed on this one.
    std::filesystem::remove(starts);
    // The song is named relative to the working directory, which is set to dir, so "./song.wav"
    // names the same file by a different path.
    std::vector<std::string> args{"song.wav", "-o", c.output, "--size", kTinySize};
    if (c.overwrite) args.push_back("--overwrite");
    const auto run = test::run_child(kTool, args, env, std::chrono::seconds(120), dir.path());
    // Holds in every case, the --overwrite ones included.
    EXPECT_EQ(std::filesystem::file_size(song), song_bytes);
    // Only the last case is expected to succeed; it must replace the contents of old.mp4.
    if (c.says == nullptr) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_NE(test::read_file(dir / "old.mp4"), "earlier video");
      continue;
    }
    EXPECT_EQ(run.exit_code, kFailureExit) << run.out << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(decoded()) << test::read_file(starts);
    EXPECT_EQ(test::read_file(dir / "old.mp4"), "earlier video");
  }
  // After all cases the folder holds only what the test made itself, so no refused run left a lock
  // or temporary file.
  EXPECT_EQ(test::names_in(dir.path()),
            (std::set<std::string>{"song.wav", "link.mp4", "folder.mp4", "old.mp4", "bin", "starts.txt"}));
}

// Options may come before the song, and "--" lets a song's name start with '-'.
TEST_F(RenderTool, TakesOptionsBeforeTheSongAndANameAfterDashes) {
  test::TempDir dir;
  // The leading dash would read as an option without the "--" below.
  test::write_wav(dir / "-clicks.wav", test::click_song(0.5), kRenderSampleRate);
  // All options come before the song; "--" ends option parsing, so "-clicks.wav" is taken as the
  // song. out.mp4 lands in dir, the working directory.
  const auto run = test::run_child(kTool, {"--size", kTinySize, "-o", "out.mp4", "--", "-clicks.wav"}, {},
                                   std::chrono::seconds(120), dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "out.mp4"));
}

// What an earlier render left when it was killed is removed at the next render's start; what a
// running render holds stays.
TEST_F(RenderTool, RemovesTheLeftoversOfEarlierRendersNobodyHolds) {
  test::TempDir out;
  test::TempDir temp;
  // The dot-named files for old.mp4 stand for a killed render's leftovers. The busy.mp4 ones
  // belong to a render still held. keep.txt is a name the tool does not match, so it must be left
  // alone.
  for (const char* name : {".old.mp4.render.lock", ".old.mp4.video.mp4", ".old.mp4.sound.f32", ".old.mp4.part",
                           ".busy.mp4.render.lock", ".busy.mp4.sound.f32", "keep.txt"})
    test::write_file(out / name, "x");
  // Two per-render folders under TMPDIR; only the second gets a held lock below.
  for (const char* folder : {"morvelle-render-1", "morvelle-render-2"}) {
    std::filesystem::create_directory(temp / folder);
    test::write_file(temp / folder / "a.decode.log", "x");
  }
  // The claim is held until the test ends, so the tool finds the busy.mp4 lock taken by a live
  // owner. The outer check is the call's result, the inner one the claim itself.
  auto busy = platform::FileClaim::take(out / ".busy.mp4.render.lock");
  ASSERT_TRUE(busy && *busy);
  auto busy_messages = platform::FileClaim::take(temp / "morvelle-render-2" / "render.lock");
  ASSERT_TRUE(busy_messages && *busy_messages);

  // TMPDIR points at temp, so the tool looks for, and makes, its temporary folders there.
  const auto run =
      test::run_child(kTool, {path_text(file("clicks.wav")), "-o", path_text(out / "new.mp4"), "--size", kTinySize},
                      {{"TMPDIR", path_text(temp.path())}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The old.mp4 leftovers are gone and the busy.mp4 ones stay. keep.txt stays, and the new render
  // leaves only new.mp4.
  EXPECT_EQ(test::names_in(out.path()),
            (std::set<std::string>{".busy.mp4.render.lock", ".busy.mp4.sound.f32", "keep.txt", "new.mp4"}));
  // morvelle-render-1 is removed and the held morvelle-render-2 stays; the new render's own
  // temporary folder is gone too.
  EXPECT_EQ(test::names_in(temp.path()), std::set<std::string>{"morvelle-render-2"});
}

// A song rendered in parts and joined with --join is the whole render: the same sound sample for
// sample (no lead-in or gap at a joint, so every click keeps its place against its flash), the
// same frames at the same instants, for a song whose sound is PCM, MP3 or AAC.
TEST_F(RenderTool, PartsJoinIntoTheWhole) {
  constexpr double kSeconds = 3.0;
  constexpr double kFrameSeconds = 1.0 / kRenderFps;
  // An AAC frame holds 1024 samples, so the sound length may be off by up to one AAC frame at the
  // render rate.
  constexpr double kAacFrameSeconds = 1024.0 / kRenderSampleRate;
  // Matches kTinySize, so the decoded frames have the size the parts were rendered at.
  constexpr std::uint32_t kTinyWidth = 64;
  constexpr std::uint32_t kTinyHeight = 36;
  const auto ffmpeg = find_encoder();
  ASSERT_TRUE(ffmpeg);
  const struct {
    const char* name;
    const char* file;
    std::vector<std::string> codec;
  } cases[] = {
      {"wav", "song.wav", {}},
      {"mp3", "song.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"aac", "song.m4a", {"-c:a", "aac", "-b:a", "192k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto wav = dir / "source.wav";
    // Three seconds of clicks. The wav case renames this file to the song; the others encode it
    // with the listed codec.
    test::write_wav(wav, test::click_song(kSeconds), kRenderSampleRate);
    const auto song = dir / c.file;
    if (!c.codec.empty()) {
      std::vector<std::string> args{"-nostdin", "-v", "error", "-i", path_text(wav)};
      args.insert(args.end(), c.codec.begin(), c.codec.end());
      args.push_back(path_text(song));
      const auto made = test::run_child(*ffmpeg, args);
      ASSERT_EQ(made.exit_code, 0) << made.err;
    } else {
      std::filesystem::rename(wav, song);
    }
    // Every render uses seed 42, so parts and whole draw the same scene and their frames can
    // match.
    const auto render = [&](const std::string& output, std::vector<std::string> range) {
      std::vector<std::string> args{path_text(song), "-o", path_text(dir / output), "--size", kTinySize,
                                    "--seed",        "42"};
      args.insert(args.end(), range.begin(), range.end());
      const auto run = test::run_child(kTool, args);
      EXPECT_EQ(run.exit_code, 0) << run.err;
    };
    // Parts split at 1 s and 2 s: part1 covers 0–1, part2 1–2 and part3 2 to the end, together the
    // whole song.
    render("whole.mp4", {});
    render("part1.mp4", {"--to", "1"});
    render("part2.mp4", {"--from", "1", "--to", "2"});
    render("part3.mp4", {"--from", "2"});
    // The song is given again with --join, next to the parts in order.
    const auto joined =
        test::run_child(kTool, {path_text(song), "--join", path_text(dir / "part1.mp4"), path_text(dir / "part2.mp4"),
                                path_text(dir / "part3.mp4"), "-o", path_text(dir / "joined.mp4")});
    ASSERT_EQ(joined.exit_code, 0) << joined.err;

    auto whole =
        synctest::decode_recording(*ffmpeg, dir / "whole.mp4", kTinyWidth, kTinyHeight, kRenderSampleRate, dir.path());
    ASSERT_TRUE(whole) << whole.error().to_string();
    auto parts =
        synctest::decode_recording(*ffmpeg, dir / "joined.mp4", kTinyWidth, kTinyHeight, kRenderSampleRate, dir.path());
    ASSERT_TRUE(parts) << parts.error().to_string();
    // No frame beyond the sound, whatever the source's codec adds around it.
    const double whole_sound = static_cast<double>(whole->audio.size()) / whole->sample_rate;
    // The last frame starts no later than the sound ends: with 3 s of sound, the final frame's
    // start must be at or before 3 s.
    EXPECT_LE(static_cast<double>(whole->frame_times.size() - 1) * kFrameSeconds, whole_sound);
    // Same count and the same instants, within a microsecond, so no frame was lost, doubled or
    // shifted at a joint.
    ASSERT_EQ(parts->frame_times.size(), whole->frame_times.size());
    for (std::size_t i = 0; i < whole->frame_times.size(); ++i)
      ASSERT_NEAR(parts->frame_times[i], whole->frame_times[i], 1e-6) << "frame " << i;
    // The sound starts within a millisecond of the whole render's, so no lead-in was added at the
    // first part.
    EXPECT_NEAR(parts->audio_start, whole->audio_start, 1e-3);
    const double sound_seconds = static_cast<double>(parts->audio.size()) / parts->sample_rate;
    EXPECT_NEAR(sound_seconds, kSeconds, kAacFrameSeconds);
    // Equal sample counts, then the largest sample difference below 1e-3, show the joints add no
    // gap and drop nothing.
    ASSERT_EQ(parts->audio.size(), whole->audio.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < whole->audio.size(); ++i)
      worst = std::max(worst, std::abs(parts->audio[i] - whole->audio[i]));
    EXPECT_LT(worst, 1e-3f);
    // The frame count times the frame length lies within one frame of the song's 3 s.
    EXPECT_NEAR(static_cast<double>(parts->frame_times.size()) * kFrameSeconds, kSeconds, kFrameSeconds);
  }
}

} // namespace
} // namespace morvelle
