/*
 * Runs the morvelle-beats tool as a child process on WAV files written here, and checks its exit
 * status, standard output and standard error. The first test checks that beats land on the kicks
 * at two rates and channel counts. It also checks that the music detector at a tenth of the volume
 * gives the same output, and that the spec detector keeps the line format. Unreadable files must
 * end with ffmpeg's reason and status 1; bad arguments must end with the usage text and status 2.
 * The little-endian helpers build the WAV header byte by byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_run.hpp"
#include "support/synthetic_music.hpp"
#include "support/temp_dir.hpp"

namespace morvelle {
namespace {

const std::filesystem::path kTool = std::filesystem::path(MORVELLE_BINARY_DIR) / "morvelle-beats";

// Low byte first: 0x1234 is appended as 0x34, 0x12.
void put_u16(std::string& out, std::uint16_t v) {
  out.append({static_cast<char>(v & 0xff), static_cast<char>(v >> 8)});
}
// The low half comes first, so the 32-bit value is little-endian as well.
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v & 0xffff));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// `sound` as a 32-bit float WAV file.
void write_wav(const std::filesystem::path& path, const test::Sound& sound) {
  // Size of the sample data in bytes: 4 per float value.
  const auto data_bytes = static_cast<std::uint32_t>(sound.values.size() * sizeof(float));
  std::string out = "RIFF";
  // The RIFF size counts all bytes after its own 8-byte header: "WAVE" (4) + the fmt chunk (8 +
  // 16) + the data chunk header (8) + the samples, which is 36 + data.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 3); // IEEE float
  put_u16(out, sound.channels);
  put_u32(out, sound.sample_rate);
  // Bytes per second: 48000 Hz × 2 channels × 4 bytes = 384000.
  put_u32(out, sound.sample_rate * sound.channels * 4);
  // Block align, one frame of all channels: 2 channels × 4 = 8 bytes.
  put_u16(out, static_cast<std::uint16_t>(sound.channels * 4));
  put_u16(out, 32);
  out += "data";
  put_u32(out, data_bytes);
  const std::size_t header = out.size();
  out.resize(header + data_bytes);
  std::memcpy(out.data() + header, sound.values.data(), data_bytes);
  test::write_file(path, out);
}

// Every line must be digits, a point and exactly three digits, as in "0.512"; a line that fails is
// reported but still parsed, so the count of beats is kept.
std::vector<double> parse_times(const std::string& out) {
  std::vector<double> times;
  std::istringstream lines(out);
  const std::regex format(R"(\d+\.\d{3})");
  for (std::string line; std::getline(lines, line);) {
    // An empty final line would fail here as well, so the output must end right after the last
    // beat's newline.
    EXPECT_TRUE(std::regex_match(line, format)) << "'" << line << "'";
    times.push_back(std::stod(line));
  }
  return times;
}

// One line per beat, in seconds with milliseconds, each right after a kick of the file: at the
// file's own rate and channels, and the same at a tenth of the volume.
TEST(BeatsTool, PrintsEachBeatOnItsOwnLineOnTheKicks) {
  const struct {
    std::uint32_t sample_rate;
    std::uint16_t channels;
  } cases[] = {{44100, 1}, {48000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sample_rate) + " Hz, " + std::to_string(c.channels) + " channels");
    test::TempDir dir;
    std::vector<double> onsets;
    const auto file = dir / "kicks.wav";
    // onsets starts empty and is read afterwards as the kick times.
    write_wav(file, test::kick_pattern(120.0, 8.0, 1.0, onsets, c.sample_rate, c.channels));

    const auto run = test::run_child(kTool, {file.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto beats = parse_times(run.out);
    ASSERT_GE(beats.size(), 6u) << run.out;
    for (const double beat : beats) {
      // A beat counts if it falls 0 to 20 ms after some kick: with a kick at 1.000, a beat at
      // 1.012 passes but one at 0.998 does not.
      const bool on_a_kick = std::any_of(onsets.begin(), onsets.end(),
                                         [&](double onset) { return beat >= onset && beat - onset <= 0.02; });
      EXPECT_TRUE(on_a_kick) << beat;
    }

    const auto quiet = test::run_child(kTool, {file.string(), "--volume", "0.1", "--detector", "music"});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    // Byte-for-byte equal to the first run, so the music detector at a tenth of the volume must
    // find the same beats to the millisecond.
    EXPECT_EQ(quiet.out, run.out);

    const auto spec = test::run_child(kTool, {file.string(), "--detector", "spec"});
    ASSERT_EQ(spec.exit_code, 0) << spec.err;
    // Only the format of the spec detector's lines is checked, not where its beats fall.
    parse_times(spec.out);
  }
}

// A file that cannot be read: ffmpeg's reason in one line, status 1, nothing on standard output.
TEST(BeatsTool, UnreadableFilesFailWithFfmpegsReason) {
  test::TempDir dir;
  test::write_file(dir / "notes.txt", "no sound in here\n");
  const struct {
    std::filesystem::path file;
    const char* reason;
  } cases[] = {
      {dir / "missing.ogg", "No such file or directory"},
      {dir / "notes.txt", "Invalid data found when processing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto run = test::run_child(kTool, {c.file.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    // The message names the file, then gives ffmpeg's text, which repeats the path before its
    // reason.
    EXPECT_EQ(run.err, c.file.string() + " is niet te lezen: " + c.file.string() + ": " + c.reason + "\n");
  }
}

TEST(BeatsTool, BadUsageShowsHowToCallIt) {
  test::TempDir dir;
  const std::string file = (dir / "x.wav").string();
  // x.wav is never created, so every case must be refused on its arguments alone: a read error
  // would give status 1, not 2.
  const std::vector<std::vector<std::string>> cases{
      {},
      {"--volume", "2"},
      {file, "--volume"},
      {file, "--volume", "loud"},
      {file, "--volume", "-1"},
      {file, "--detector", "fast"},
      {file, "--speed", "2"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args)
      joined += a + " ";
    SCOPED_TRACE(joined);
    const auto run = test::run_child(kTool, args);
    // Status 2 with the usage line on standard error and nothing on standard output.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("gebruik: morvelle-beats"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

} // namespace
} // namespace morvelle
