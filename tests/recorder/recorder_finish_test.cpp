#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "recorder_fixture.hpp"
#include "support/child_run.hpp"

namespace morvelle::test {
namespace {

using std::chrono::milliseconds;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const std::size_t kFrameBytes = frame_bytes(kRecordingFormat, {64, 36});

class RecorderFinish : public RecorderTest {
protected:
  // Pushes `count` frames, the first one rendered `first_after` after the recording began.
  void push_frames(Recorder& recorder, int count, Nanos first_after = milliseconds(400)) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(recorder.push_frame(grey_frame(64, 36, static_cast<std::uint8_t>(i),
                                                 recorder.started_at() + first_after + milliseconds(16) * i)));
  }
};

TEST_F(RecorderFinish, SuccessfulMuxKeepsOnlyTheFinalFile) {
  auto recorder = start_with(test_program("fake_encoder_ok"));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  EXPECT_EQ(rec.final_path(), dir_.path() / "morvelle_2026-03-07_21-05-09.mp4");
  EXPECT_EQ(rec.audio_path(), dir_.path() / "morvelle_2026-03-07_21-05-09.audio.f32le");
  write_bytes(rec.audio_path(), 4096);
  // The only frame, so the first one written: the audio before its render instant is skipped.
  ASSERT_TRUE(rec.push_frame(grey_frame(64, 36, 1, rec.started_at() + milliseconds(400))));

  CaptureStderr();
  auto finished = rec.finish();
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_EQ(*finished, rec.final_path());
  EXPECT_EQ(err.find("Audio-mux mislukt"), std::string::npos) << err;

  const std::string final_text = read_file(rec.final_path());
  // The mux got the fixed line plus the audio seek and the picture's length as the sound's, and
  // the video the encoder wrote.
  EXPECT_THAT(final_text, HasSubstr("mux-arg=-i\nmux-arg=" + rec.video_path().string() +
                                    "\nmux-arg=-ss\nmux-arg=0.400000\nmux-arg=-t\n"));
  EXPECT_TRUE(
      std::regex_search(final_text, std::regex("mux-arg=-t\nmux-arg=[0-9]+\\.[0-9]{6}\nmux-arg=-f\nmux-arg=f32le\n")))
      << final_text;
  EXPECT_THAT(final_text, HasSubstr("arg=h264_nvenc\n"));
  EXPECT_THAT(final_text, HasSubstr("arg=64x36\n"));
  EXPECT_THAT(final_text, HasSubstr("arg=" + rec.video_path().string() + "\n"));
  EXPECT_FALSE(on_disk(rec.video_path()));
  EXPECT_FALSE(on_disk(rec.audio_path()));
  EXPECT_FALSE(on_disk(rec.log_path()));
}

TEST_F(RecorderFinish, FailedMuxCopiesTheVideoAndKeepsEverything) {
  auto recorder = start_with(test_program("fake_mux_fails"));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  write_bytes(rec.audio_path(), 4096);
  push_frames(rec, 3);

  CaptureStderr();
  auto finished = rec.finish();
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_THAT(err, HasSubstr("Audio-mux mislukt (exit status: 3). Video zonder audio bewaard. Mux-log: " +
                             rec.log_path().string() + "\n"));
  EXPECT_EQ(rec.log_path(), dir_.path() / "morvelle_2026-03-07_21-05-09.mux.log");
  EXPECT_EQ(read_file(rec.log_path()), "fake mux: kan niet muxen\n");
  const std::string video = read_file(rec.video_path());
  EXPECT_THAT(video, HasSubstr("bytes="));
  EXPECT_EQ(read_file(rec.final_path()), video);
  EXPECT_TRUE(on_disk(rec.audio_path()));
}

TEST_F(RecorderFinish, MissingOrEmptyAudioKeepsTheVideoAlone) {
  for (const bool audio_file_exists : {false, true}) {
    SCOPED_TRACE(audio_file_exists ? "empty audio file" : "no audio file");
    TempDir dir;
    RecorderOptions options;
    options.encoder_path = test_program("fake_encoder_ok");
    options.recordings_dir = dir.path();
    options.timestamp = kFixedTimestamp;
    auto recorder = Recorder::start(options, 64, 36, 60, 48000, 2);
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    Recorder& rec = **recorder;
    if (audio_file_exists) write_bytes(rec.audio_path(), 0);
    push_frames(rec, 2);

    CaptureStderr();
    auto finished = rec.finish();
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(finished) << finished.error().to_string();
    EXPECT_THAT(err, HasSubstr("Geen audio-samples opgeslagen (" + rec.audio_path().string() +
                               ") - video wordt zonder geluid bewaard.\n"));
    EXPECT_THAT(read_file(rec.final_path()), HasSubstr("bytes="));
    EXPECT_FALSE(on_disk(rec.video_path())); // moved
    EXPECT_EQ(on_disk(rec.audio_path()), audio_file_exists);
    EXPECT_FALSE(on_disk(rec.log_path()));
  }
}

TEST_F(RecorderFinish, EmptyOrMissingVideoIsAnErrorAndMovesNothing) {
  for (const bool remove_video : {false, true}) {
    SCOPED_TRACE(remove_video ? "no video file" : "empty video file");
    TempDir dir;
    RecorderOptions options;
    options.encoder_path = test_program("fake_encoder_exits");
    options.recordings_dir = dir.path();
    options.timestamp = kFixedTimestamp;
    auto recorder = Recorder::start(options, 64, 36, 60, 48000, 2);
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    Recorder& rec = **recorder;
    write_bytes(rec.audio_path(), 4096);
    if (remove_video) std::filesystem::remove(rec.video_path());

    auto finished = rec.finish(); // stopped before any frame: the writer just ends the input
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().to_string(), "video-bestand is leeg na opname: " + rec.video_path().string() +
                                                " - controleer of de GPU-encoder (h264_nvenc) werkt");
    EXPECT_FALSE(on_disk(rec.final_path()));
    EXPECT_EQ(on_disk(rec.video_path()), !remove_video);
    EXPECT_TRUE(on_disk(rec.audio_path()));
    EXPECT_FALSE(on_disk(rec.log_path()));
  }
}

TEST_F(RecorderFinish, DeadEncoderStopsPushesAndIsReportedAtFinish) {
  auto recorder = start_with(test_program("fake_encoder_exits"));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  // Frames go in without complaint until the writer has found the encoder gone.
  Status pushed;
  ASSERT_TRUE(eventually(
      [&] {
        pushed = rec.push_frame(grey_frame(64, 36, 1, real_now()));
        return !pushed;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(pushed.error().to_string(), "FFmpeg writer is gestopt: frame-wachtrij is gesloten");

  CaptureStderr();
  auto finished = rec.finish();
  const std::string err = GetCapturedStderr();
  // The cause is the system's own text for a write into a closed pipe ("Broken pipe (os error 32)"
  // on Linux; on Windows 232 while the pipe is closing, 109 once the reader has gone).
  EXPECT_TRUE(std::regex_search(
      err, std::regex("Video writer-fout: kan frame niet naar FFmpeg schrijven: [^\n]+ \\(os error (32|109|232)\\) "
                      "\\(mux gaat door met wat er is\\)\n")))
      << err;
  ASSERT_FALSE(finished);
  EXPECT_THAT(finished.error().to_string(), HasSubstr("video-bestand is leeg na opname: "));
}

TEST_F(RecorderFinish, RepeatLineComesBeforeTheMuxOutcome) {
  auto recorder = start_with(test_program("fake_mux_fails"));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  write_bytes(rec.audio_path(), 4096);
  ASSERT_TRUE(rec.push_frame(grey_frame(64, 36, 1, rec.started_at())));
  // With no new frame, every tick after the first repeats it; wait until the encoder has had three.
  const auto progress = rec.video_path().string() + ".bytes";
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = read_file(progress);
        return !text.empty() && std::stoul(text) >= 3 * kFrameBytes;
      },
      std::chrono::seconds(60)));

  CaptureStderr();
  auto finished = rec.finish();
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(finished) << finished.error().to_string();
  const auto repeats = err.find("Opname stabilisatie: ");
  const auto mux = err.find("Audio-mux mislukt (");
  ASSERT_NE(repeats, std::string::npos) << err;
  ASSERT_NE(mux, std::string::npos) << err;
  EXPECT_LT(repeats, mux);
  EXPECT_TRUE(std::regex_search(
      err, std::regex("Opname stabilisatie: [1-9][0-9]* frames herhaald om de video/audio klok strak te houden\\.\n")))
      << err;
}

TEST_F(RecorderFinish, RecordingsStartedInTheSameSecondKeepBothResults) {
  auto first = start_with(test_program("fake_encoder_ok"));
  ASSERT_TRUE(first) << first.error().to_string();
  auto second = start_with(test_program("fake_encoder_ok"));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ((*second)->final_path(), dir_.path() / "morvelle_2026-03-07_21-05-09_2.mp4");
  EXPECT_EQ((*second)->audio_path(), dir_.path() / "morvelle_2026-03-07_21-05-09_2.audio.f32le");
  EXPECT_EQ((*second)->log_path(), dir_.path() / "morvelle_2026-03-07_21-05-09_2.mux.log");

  push_frames(**first, 1);
  push_frames(**second, 1);
  auto first_done = (*first)->finish();
  auto second_done = (*second)->finish();
  ASSERT_TRUE(first_done && second_done);
  EXPECT_THAT(read_file(*first_done), HasSubstr("arg=" + (*first)->video_path().string()));
  EXPECT_THAT(read_file(*second_done), HasSubstr("arg=" + (*second)->video_path().string()));

  // A later recording in that second also steps past the finished ones.
  auto third = start_with(test_program("fake_encoder_ok"));
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->final_path(), dir_.path() / "morvelle_2026-03-07_21-05-09_3.mp4");
}

// Frames are converted in blocks of 8 x 2 pixels; another size would give chroma planes cut short,
// so it is refused before a file is named or the encoder started.
TEST_F(RecorderFinish, SizesTheRecordingFormatCannotHoldAreRefusedAtTheStart) {
  const PixelSize refused[] = {{63, 36}, {64, 35}, {60, 36}, {1921, 1080}, {0, 36}, {64, 0}};
  for (const PixelSize size : refused) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(name);
    auto recorder = start_with(test_program("fake_encoder_ok"), size.width, size.height);
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error().to_string(), "beeldformaat " + name +
                                                " kan niet als YUV 4:2:0 worden opgenomen: de breedte moet een "
                                                "veelvoud van 8 zijn en de hoogte een veelvoud van 2");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  // The three internal resolutions all fit.
  for (const auto r : {RenderResolution::FullHd, RenderResolution::Uhd4k, RenderResolution::TikTok})
    EXPECT_TRUE(check_frame_size(kRecordingFormat, resolution_size(r))) << resolution_label(r);
}

// A frame of another format or size would shift every later frame in the encoder's input.
TEST_F(RecorderFinish, FramesNotInTheRecordingFormatAreRefused) {
  auto recorder = start_with(test_program("fake_encoder_ok"));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  CapturedFrame rgba = grey_frame(64, 36, 1, real_now());
  rgba.format = FrameFormat::Rgba8Srgb;
  rgba.pixels.resize(64 * 36 * 4);
  CapturedFrame short_frame = grey_frame(64, 36, 1, real_now());
  short_frame.pixels.pop_back();
  CapturedFrame mislabelled = grey_frame(64, 34, 1, real_now());
  mislabelled.height = 36;
  struct {
    CapturedFrame frame;
    std::string cause;
  } cases[] = {{std::move(rgba), "64x36, 9216 bytes, RGBA"},
               {std::move(short_frame), "64x36, 3455 bytes, I420"},
               {grey_frame(64, 34, 1, real_now()), "64x34, 3264 bytes, I420"},
               {std::move(mislabelled), "64x36, 3264 bytes, I420"}};
  for (auto& c : cases) {
    auto pushed = rec.push_frame(std::move(c.frame));
    ASSERT_FALSE(pushed) << c.cause;
    EXPECT_EQ(pushed.error().to_string(), "frame past niet bij de opname: " + c.cause);
  }
  EXPECT_EQ(rec.queued_frames(), 0u);
  ASSERT_TRUE(rec.push_frame(grey_frame(64, 36, 1, real_now())));
  auto finished = rec.finish();
  ASSERT_TRUE(finished) << finished.error().to_string();
  const std::string video = read_file(*finished);
  std::smatch bytes;
  ASSERT_TRUE(std::regex_search(video, bytes, std::regex("bytes=([0-9]+)\n"))) << video;
  EXPECT_GT(std::stoul(bytes[1]), 0u);
  EXPECT_EQ(std::stoul(bytes[1]) % kFrameBytes, 0u) << "only whole frames reach the encoder";
}

TEST_F(RecorderFinish, EncoderThatCannotStartFailsTheStart) {
  auto recorder = start_with(dir_.path() / "no-such-encoder");
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error().message(), "kan FFmpeg-recorder niet starten");
  EXPECT_EQ(recorder.error().causes().size(), 1u);
}

} // namespace
} // namespace morvelle::test
