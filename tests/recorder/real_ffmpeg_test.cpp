#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "recorder/encoder_choice.hpp"
#include "recorder/final_file.hpp"
#include "recorder/mp4_video.hpp"
#include "recorder_fixture.hpp"
#include "support/child_run.hpp"

namespace morvelle::test {
namespace {

using std::chrono::milliseconds;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The stream fields ffprobe reports, per stream type.
std::map<std::string, std::map<std::string, std::string>> probe_streams(const std::filesystem::path& file) {
  const auto probe =
      run_child("ffprobe", {"-v", "error", "-show_entries",
                            "stream=codec_type,codec_name,width,height,duration,pix_fmt,color_range,color_space,"
                            "color_transfer,color_primaries",
                            "-of", "compact=p=0:nk=0", file.string()});
  EXPECT_EQ(probe.exit_code, 0) << probe.err;
  std::map<std::string, std::map<std::string, std::string>> streams;
  std::istringstream lines(probe.out);
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> fields;
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, '|');)
      if (auto eq = part.find('='); eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
    streams[fields["codec_type"]] = fields;
  }
  return streams;
}

// Raw f32le stereo: a quiet 440 Hz tone.
void write_tone(const std::filesystem::path& path, double seconds, std::uint32_t rate = 48000) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    samples[2 * i] = samples[2 * i + 1] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / rate));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

// The choice follows the test encode: hardware when it works, else the software encoder with its
// notice, once per program however often it is asked, whether the test ran ahead (prepared at
// start-up) or at the first choice. A test encode that never reads its frame nor ends is ended at
// its deadline and counts as a no, which the notice says.
TEST(EncoderChoice, DecidesOncePerProgramAndAnnouncesTheSoftwareEncoder) {
  const std::string no_answer = std::string(kProbeNoAnswerNotice) + "1 s.\n";
  const struct {
    const char* program;
    VideoEncoder expected;
    std::string notice;
  } cases[] = {
      {"fake_encoder_ok", VideoEncoder::Nvenc, ""},
      {"fake_no_nvenc", VideoEncoder::Software, std::string(kSoftwareEncoderNotice) + "\n"},
      {"fake_probe_hangs", VideoEncoder::Software, no_answer},
  };
  for (const bool prepared : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.program) + (prepared ? ", prepared" : ""));
      EncoderChoice choice(std::chrono::seconds(1));
      CaptureStdout();
      if (prepared) choice.prepare(test_program(c.program));
      const VideoEncoder first = choice.choose(test_program(c.program));
      const VideoEncoder again = choice.choose(test_program(c.program));
      EXPECT_EQ(GetCapturedStdout(), c.notice);
      EXPECT_EQ(first, c.expected);
      EXPECT_EQ(again, c.expected);
    }
  }
}

TEST(EncoderChoice, TestEncodeCountsOnlyACleanExit) {
  EXPECT_TRUE(can_open_nvenc(test_program("fake_encoder_ok"))); // reads the frame, exits 0
  EXPECT_FALSE(can_open_nvenc(test_program("fake_no_nvenc")));  // reads the frame, exits 1
  EXPECT_FALSE(can_open_nvenc(test_program("fake_mux_fails").parent_path() / "missing-program"));
}

// The real encoder program takes the test encode as given (its software encoder opens), and its
// NVIDIA encoder needs the NVIDIA driver, whose device files are missing on a machine without
// one; there recordings fall back to the software encoder.
TEST(EncoderChoice, RealFfmpegWithoutAnNvidiaDriverUsesTheSoftwareEncoder) {
  EXPECT_TRUE(can_open_encoder("ffmpeg", VideoEncoder::Software));
  if (std::filesystem::exists("/dev/nvidiactl")) GTEST_SKIP() << "an NVIDIA driver is present";
  EXPECT_FALSE(can_open_nvenc("ffmpeg"));
  EncoderChoice choice;
  CaptureStdout();
  EXPECT_EQ(choice.choose("ffmpeg"), VideoEncoder::Software);
  EXPECT_EQ(GetCapturedStdout(), std::string(kSoftwareEncoderNotice) + "\n");
}

class RealFfmpeg : public RecorderTest {};

// The raw frames go to the encoder as they are: ffmpeg's verbose log names every scaler it had to
// insert, and shows the graph's input once it is set up (also for h264_nvenc, which is opened only
// afterwards and may then fail on a machine without it). The same line fed RGBA shows that a
// conversion would be seen.
TEST_F(RealFfmpeg, EncoderLinesInsertNoScaler) {
  constexpr PixelSize kSize{64, 36};
  const CapturedFrame grey = grey_frame(kSize.width, kSize.height, 100, real_now());
  const auto i420 = dir_.path() / "frame.yuv";
  std::ofstream(i420, std::ios::binary)
      .write(reinterpret_cast<const char*>(grey.pixels.data()), static_cast<std::streamsize>(grey.pixels.size()));
  const auto rgba = dir_.path() / "frame.rgba";
  std::ofstream(rgba, std::ios::binary) << std::string(std::size_t{kSize.width} * kSize.height * 4, '\x40');

  const struct {
    VideoEncoder encoder;
    bool fed_rgba;
  } cases[] = {{VideoEncoder::Software, false}, {VideoEncoder::Nvenc, false}, {VideoEncoder::Software, true}};
  for (const auto& c : cases) {
    const std::string name = std::string(video_encoder_name(c.encoder)) + (c.fed_rgba ? " fed RGBA" : "");
    SCOPED_TRACE(name);
    std::vector<std::string> args =
        encoder_arguments(kSize.width, kSize.height, 60, dir_.path() / "out.mp4", c.encoder);
    const auto at = [&](const std::string& arg) { return std::find(args.begin(), args.end(), arg) - args.begin(); };
    args[at("-loglevel") + 1] = "verbose";
    args[at("-i") + 1] = (c.fed_rgba ? rgba : i420).string();
    if (c.fed_rgba) args[at("-pix_fmt") + 1] = "rgba"; // the first -pix_fmt is the input's
    const auto run = run_child("ffmpeg", args);
    EXPECT_THAT(run.err, testing::HasSubstr("[graph 0 input from stream 0:0"));
    EXPECT_EQ(run.err.find("auto-inserting filter") != std::string::npos, c.fed_rgba) << run.err;
    if (c.encoder == VideoEncoder::Software) EXPECT_EQ(run.exit_code, 0) << run.err;
  }
}

TEST_F(RealFfmpeg, RecordsSyntheticFramesAndSoundIntoOneMp4) {
  constexpr std::uint32_t kWidth = 320, kHeight = 180;
  ScopedEnv home("HOME", dir_.path().string());
  CaptureStdout();
  auto recorder = Recorder::start(kWidth, kHeight, 60, 48000, 2);
  const std::string out = GetCapturedStdout();
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  EXPECT_EQ(rec.final_path().parent_path(), dir_.path() / "Documents" / "Morvelle");
  const bool software = program_encoder_choice().choose("ffmpeg") == VideoEncoder::Software;
  if (software) EXPECT_THAT(out, testing::HasSubstr(kSoftwareEncoderNotice));

  // Like the frame loop: frames only after the warm-up, each stamped when it was made.
  std::this_thread::sleep_until(rec.started_at() + milliseconds(350));
  const auto frames_end = rec.started_at() + milliseconds(1850);
  for (std::uint8_t level = 0; real_now() < frames_end; level += 3) {
    ASSERT_TRUE(rec.push_frame(grey_frame(kWidth, kHeight, level, real_now())));
    std::this_thread::sleep_for(milliseconds(16));
  }
  // The sound covers the whole recording, from its start to now, like the audio tap.
  write_tone(rec.audio_path(), std::chrono::duration<double>(real_now() - rec.started_at()).count());

  testing::internal::CaptureStderr();
  auto finished = rec.finish();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished) << finished.error().to_string() << "\n" << err;
  EXPECT_EQ(err.find("Audio-mux mislukt"), std::string::npos) << err;
  EXPECT_FALSE(on_disk(rec.video_path()));
  EXPECT_FALSE(on_disk(rec.audio_path()));

  auto streams = probe_streams(finished->final_path);
  ASSERT_EQ(streams.count("video"), 1u);
  ASSERT_EQ(streams.count("audio"), 1u);
  EXPECT_EQ(streams["video"]["codec_name"], "h264");
  EXPECT_EQ(streams["video"]["width"], std::to_string(kWidth));
  EXPECT_EQ(streams["video"]["height"], std::to_string(kHeight));
  // The colour tags survive the mux.
  EXPECT_EQ(streams["video"]["pix_fmt"], "yuv420p");
  EXPECT_EQ(streams["video"]["color_range"], "tv");
  EXPECT_EQ(streams["video"]["color_space"], "bt709");
  EXPECT_EQ(streams["video"]["color_transfer"], "bt709");
  EXPECT_EQ(streams["video"]["color_primaries"], "bt709");
  EXPECT_EQ(streams["audio"]["codec_name"], "aac");
  // The skipped warm-up keeps sound and picture the same length, also when an encoder starved of
  // CPU (this machine may be busy with other tests) made the writer miss ticks: the mux stretches
  // the video back over the time it covered.
  ASSERT_TRUE(rec.writer_outcome());
  const double dropped = std::chrono::duration<double>(rec.writer_outcome()->result.time_dropped).count();
  const double video_seconds = std::stod(streams["video"]["duration"]);
  const double audio_seconds = std::stod(streams["audio"]["duration"]);
  EXPECT_GT(video_seconds, 0.5);
  EXPECT_NEAR(audio_seconds, video_seconds, 0.1) << "ticks missed: " << dropped << " s";
}

TEST_F(RealFfmpeg, VideoWithoutSoundIsStretchedToTheWallClock) {
  // Two seconds of fragmented video, as the encoder writes it, from a writer that gave up ticks
  // worth as much again: the recording lasted five seconds.
  const RecordingFiles files = recording_files(dir_.path(), kFixedTimestamp);
  const auto made = run_child("ffmpeg", {"-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc2=size=320x180:rate=60",
                                         "-t",
                                         "2",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "ultrafast",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-g",
                                         "120",
                                         "-movflags",
                                         "+frag_keyframe+empty_moov+default_base_moof",
                                         files.video_path.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const FinalFileJob job{"ffmpeg", files, 48000, 2, std::nullopt, 2.5, std::chrono::milliseconds(5000)};

  testing::internal::CaptureStderr();
  const auto final_file = make_final_file(job);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(final_file) << final_file.error().to_string() << "\n" << err;
  EXPECT_FALSE(final_file->with_sound);
  EXPECT_THAT(err, testing::HasSubstr("Geen audio-samples opgeslagen ("));
  EXPECT_NEAR(final_file->video_seconds, 5.0, 0.05);
  auto streams = probe_streams(final_file->path);
  ASSERT_EQ(streams.count("video"), 1u);
  EXPECT_EQ(streams.count("audio"), 0u);
  EXPECT_NEAR(std::stod(streams["video"]["duration"]), 5.0, 0.05);
  // An ordinary file now, with its index in front.
  const auto video = probe_mp4_video(final_file->path);
  ASSERT_TRUE(video);
  EXPECT_FALSE(video->fragmented);
  EXPECT_FALSE(on_disk(files.video_path));
}

// A full disk or a kill stops the encoder anywhere in its next fragment; the join reads what is
// there and the result plays, with its sound, for the fragments that are whole.
TEST_F(RealFfmpeg, AnEncoderStoppedInsideItsNextFragmentStillGivesAPlayableJoin) {
  constexpr double kWholeSeconds = 2.0; // the first fragment: a keyframe every 120 frames at 60 fps
  const struct {
    const char* name;
    std::size_t into_second_fragment; // bytes of it that reached the file
  } cases[] = {
      {"torn in its index", 300},
      {"torn in its box header", 5},
      {"torn in its media data", 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RecordingFiles files = recording_files(dir.path(), kFixedTimestamp);
    const auto whole = dir / "whole.mp4";
    const auto made =
        run_child("ffmpeg", {"-hide_banner", "-loglevel", "error",     "-nostdin",
                             "-f",           "lavfi",     "-i",        "testsrc2=size=320x180:rate=60",
                             "-t",           "4",         "-c:v",      "libx264",
                             "-preset",      "ultrafast", "-pix_fmt",  "yuv420p",
                             "-g",           "120",       "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                             whole.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto first_moof = bytes.find("moof");
    const auto second_moof = bytes.find("moof", first_moof + 4);
    ASSERT_NE(second_moof, std::string::npos);
    std::ofstream(files.video_path, std::ios::binary) << bytes.substr(0, second_moof - 4 + c.into_second_fragment);
    write_tone(files.audio_path, 4.0);
    FinalFileJob job{"ffmpeg", files, 48000, 2};
    job.fps = 60;

    testing::internal::CaptureStderr();
    const auto final_file = make_final_file(job);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(final_file) << final_file.error().to_string() << "\n" << err;
    EXPECT_TRUE(final_file->with_sound) << err;
    auto streams = probe_streams(final_file->path);
    ASSERT_EQ(streams.count("video"), 1u);
    ASSERT_EQ(streams.count("audio"), 1u);
    EXPECT_GE(std::stod(streams["video"]["duration"]), kWholeSeconds - 0.05);
    EXPECT_NEAR(std::stod(streams["audio"]["duration"]), std::stod(streams["video"]["duration"]), 0.1);
  }
}

} // namespace
} // namespace morvelle::test
