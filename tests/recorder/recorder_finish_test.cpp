#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "recorder/recovery.hpp"
#include "recorder/sidecar.hpp"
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
  write_bytes(rec.audio_path(), kSecondOfSound);
  // The only frame, so the first one written: the audio before its render instant is skipped.
  ASSERT_TRUE(rec.push_frame(grey_frame(64, 36, 1, rec.started_at() + milliseconds(400))));

  CaptureStderr();
  auto finished = rec.finish();
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_EQ(finished->final_path, rec.final_path());
  EXPECT_FALSE(finished->fault);
  EXPECT_TRUE(finished->with_sound);
  EXPECT_GT(finished->video_seconds, 0.0);
  EXPECT_EQ(err.find("Audio-mux mislukt"), std::string::npos) << err;

  const std::string final_text = read_file(rec.final_path());
  // The mux got the fixed line plus the audio seek and the picture's length as the sound's, and
  // the video the encoder wrote; it wrote a partial file that became the final one once complete.
  EXPECT_THAT(final_text, HasSubstr("mux-arg=-i\nmux-arg=" + rec.video_path().string() +
                                    "\nmux-arg=-ss\nmux-arg=0.400000\nmux-arg=-t\n"));
  EXPECT_THAT(final_text, HasSubstr("mux-arg=+faststart\nmux-arg=" + rec.files().partial_path.string() + "\n"));
  EXPECT_TRUE(
      std::regex_search(final_text, std::regex("mux-arg=-t\nmux-arg=[0-9]+\\.[0-9]{6}\nmux-arg=-f\nmux-arg=f32le\n")))
      << final_text;
  EXPECT_THAT(final_text, HasSubstr("arg=h264_nvenc\n"));
  EXPECT_THAT(final_text, HasSubstr("arg=64x36\n"));
  EXPECT_THAT(final_text, HasSubstr("arg=" + rec.video_path().string() + "\n"));
  EXPECT_FALSE(on_disk(rec.video_path()));
  EXPECT_FALSE(on_disk(rec.audio_path()));
  EXPECT_FALSE(on_disk(rec.log_path()));
  EXPECT_FALSE(on_disk(rec.files().partial_path));
  EXPECT_FALSE(on_disk(rec.files().sidecar_path));
}

TEST_F(RecorderFinish, FailedMuxRenamesTheVideoAndKeepsTheSoundAndTheLog) {
  auto recorder = start_with(test_program("fake_mux_fails"));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  write_bytes(rec.audio_path(), kSecondOfSound);
  push_frames(rec, 3);

  CaptureStderr();
  auto finished = rec.finish();
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_THAT(err, HasSubstr("Audio-mux mislukt (exit status: 3). Video zonder audio bewaard. Mux-log: " +
                             rec.log_path().string() + "\n"));
  EXPECT_EQ(finished->join_failure, "exit status: 3") << "the window is told the sound stayed beside";
  EXPECT_EQ(rec.log_path(), dir_.path() / "morvelle_2026-03-07_21-05-09.mux.log");
  EXPECT_EQ(read_file(rec.log_path()), "fake mux: kan niet muxen\n");
  // The video, stored once: moved to the final name, not copied.
  EXPECT_THAT(read_file(rec.final_path()), HasSubstr("bytes="));
  EXPECT_FALSE(on_disk(rec.video_path()));
  EXPECT_TRUE(on_disk(rec.audio_path()));
  EXPECT_FALSE(on_disk(rec.files().partial_path));
  EXPECT_FALSE(on_disk(rec.files().sidecar_path)) << "no later start tries the join again";
  // What joining the kept sound by hand needs stays beside it: the sound from the first picture
  // on, for the picture's length, with the video's stretch.
  EXPECT_TRUE(std::regex_match(read_file(rec.files().join_note_path),
                               std::regex("sample_rate=48000\nchannels=2\naudio_skip_s=0\\.[0-9]{6}\n"
                                          "audio_length_s=0\\.[0-9]{6}\nvideo_time_scale=[0-9]+\\.[0-9]{6}\n")))
      << read_file(rec.files().join_note_path);
  EXPECT_FALSE(finished->with_sound);
  EXPECT_FALSE(finished->fault);
  EXPECT_GT(finished->video_seconds, 0.0);
}

// A join whose file does not hold everything it was given never costs the sound: the video is
// kept under the final name, the raw sound beside it, and the outcome says it is without sound.
TEST_F(RecorderFinish, AJoinThatFallsShortKeepsTheSound) {
  const struct {
    const char* encoder;
    const char* cause;
  } cases[] = {
      {"fake_mux_no_sound", "geen geluid in het resultaat"},
#ifdef _WIN32
      {"fake_mux_killed", "exit status: 9"},
#else
      {"fake_mux_killed", "signal: 9"},
#endif
      {"fake_mux_fails", "exit status: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoder);
    TempDir dir;
    auto recorder = Recorder::start(options_for(test_program(c.encoder), dir.path()), 64, 36, 60, 48000, 2);
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    Recorder& rec = **recorder;
    write_bytes(rec.audio_path(), kSecondOfSound);
    push_frames(rec, 3);

    CaptureStderr();
    auto finished = rec.finish();
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(finished) << finished.error().to_string();
    EXPECT_FALSE(finished->with_sound);
    EXPECT_THAT(err, HasSubstr(std::string("Audio-mux mislukt (") + c.cause + "). Video zonder audio bewaard."));
    EXPECT_THAT(read_file(rec.final_path()), HasSubstr("bytes="));
    EXPECT_EQ(read_file(rec.audio_path()).size(), kSecondOfSound);
    EXPECT_FALSE(on_disk(rec.video_path()));
    EXPECT_FALSE(on_disk(rec.files().partial_path));
  }
}

// A recording whose sound all lies before its first picture (a note that says so after a crash)
// has no sound to join: the video goes alone and the sound file stays.
TEST_F(RecorderFinish, SoundThatEndsBeforeThePictureIsNotJoined) {
  auto recorder = start_with(test_program("fake_encoder_ok"));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  write_bytes(rec.audio_path(), kSecondOfSound / 10); // 0.1 s; the first picture comes at 0.4 s
  push_frames(rec, 2);

  CaptureStderr();
  auto finished = rec.finish();
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_FALSE(finished->with_sound);
  EXPECT_THAT(err, HasSubstr("Geen audio-samples opgeslagen"));
  EXPECT_THAT(read_file(rec.final_path()), testing::Not(HasSubstr("mux-arg=f32le")));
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
    EXPECT_FALSE(finished->with_sound);
    // The video alone goes through the mux too, which writes it as an ordinary fast-start file.
    const std::string final_text = read_file(rec.final_path());
    EXPECT_THAT(final_text, HasSubstr("bytes="));
    EXPECT_THAT(final_text, HasSubstr("mux-arg=-i\nmux-arg=" + rec.video_path().string() +
                                      "\nmux-arg=-c:v\nmux-arg=copy\nmux-arg=-movflags\nmux-arg=+faststart\n"));
    EXPECT_FALSE(on_disk(rec.video_path()));
    EXPECT_EQ(on_disk(rec.audio_path()), audio_file_exists);
    EXPECT_FALSE(on_disk(rec.log_path()));
  }
}

// Stopped within the warm-up (R pressed twice): no frame reached the encoder, so there is nothing
// to keep, and no file of the set may stay behind where no recovery would ever touch it.
TEST_F(RecorderFinish, StoppedBeforeTheFirstFrameLeavesNothingBehind) {
  for (const char* program : {"fake_encoder_ok", "fake_encoder_exits"}) {
    SCOPED_TRACE(program);
    TempDir dir;
    auto recorder = Recorder::start(options_for(test_program(program), dir.path()), 64, 36, 60, 48000, 2);
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    Recorder& rec = **recorder;
    write_bytes(rec.audio_path(), 4096);

    auto finished = rec.finish();
    ASSERT_TRUE(finished) << finished.error().to_string();
    EXPECT_TRUE(finished->too_short);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// Frames went in but no video came out: an error that names the cause it can know, leaving the
// sound where it was. Only the hardware encoder earns the hint to check it.
TEST_F(RecorderFinish, NoVideoAfterFramesIsAnErrorThatNamesWhatHappened) {
  const struct {
    const char* name;
    VideoEncoder encoder;
    bool remove_video;
    bool remove_folder;
    std::string suffix; // after the video's path
  } cases[] = {
      {"hardware encoder, empty file", VideoEncoder::Nvenc, false, false,
       " - controleer of de GPU-encoder (h264_nvenc) werkt"},
      {"hardware encoder, no file", VideoEncoder::Nvenc, true, false,
       " - controleer of de GPU-encoder (h264_nvenc) werkt"},
      {"software encoder", VideoEncoder::Software, false, false, ""},
      {"recordings folder removed", VideoEncoder::Nvenc, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Windows refuses to remove a folder while the recording holds files open in it.
    if (c.remove_folder) continue;
#endif
    TempDir dir;
    const std::filesystem::path folder = dir.path() / "opnames";
    std::filesystem::create_directory(folder);
    RecorderOptions options = options_for(test_program("discard_input"), folder);
    options.video_encoder = c.encoder;
    auto recorder = Recorder::start(options, 64, 36, 60, 48000, 2);
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    Recorder& rec = **recorder;
    write_bytes(rec.audio_path(), kSecondOfSound);
    push_frames(rec, 2);
    if (c.remove_video) std::filesystem::remove(rec.video_path());
    if (c.remove_folder) {
      // The recording's note keeper may write into the folder while it goes: remove until it is gone.
      std::error_code ignored;
      while (std::filesystem::exists(folder))
        std::filesystem::remove_all(folder, ignored);
    }

    CaptureStderr();
    auto finished = rec.finish();
    (void)GetCapturedStderr();
    ASSERT_FALSE(finished);
    if (c.remove_folder) {
      EXPECT_EQ(finished.error().to_string(), "opnamemap bestaat niet meer: " + folder.string());
      continue;
    }
    EXPECT_EQ(finished.error().to_string(), "video-bestand is leeg na opname: " + rec.video_path().string() + c.suffix);
    EXPECT_FALSE(on_disk(rec.final_path()));
    EXPECT_EQ(on_disk(rec.video_path()), !c.remove_video);
    EXPECT_TRUE(on_disk(rec.audio_path()));
    EXPECT_FALSE(on_disk(rec.log_path()));
    // Nothing a later start could finish either.
    EXPECT_FALSE(on_disk(rec.files().sidecar_path));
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

TEST_F(RecorderFinish, EncoderThatDiesKeepsWhatItEncodedAndNamesTheCause) {
  constexpr std::uint64_t kPlenty = std::uint64_t{1} << 40;
  constexpr std::uint64_t kFull = 1'000'000;
  const struct {
    const char* name;
    std::uint64_t free_after_start;
    const char* fault;
  } cases[] = {
      {"encoder crashed", kPlenty, "video-encoder gestopt met exit status 1"},
      {"disk filled up", kFull, "schijf vol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    bool started = false;
    auto recorder = Recorder::start(options_for(test_program("fake_encoder_dies"), dir.path(),
                                                [&](const std::filesystem::path&) -> std::optional<std::uint64_t> {
                                                  return started ? c.free_after_start : kPlenty;
                                                }),
                                    64, 36, 60, 48000, 2);
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    started = true;
    Recorder& rec = **recorder;
    write_bytes(rec.audio_path(), 48000 * 2 * 4); // a second of sound
    ASSERT_TRUE(
        eventually([&] { return !rec.push_frame(grey_frame(64, 36, 1, real_now())); }, std::chrono::seconds(60)));

    CaptureStderr();
    auto finished = rec.finish();
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(finished) << finished.error().to_string() << "\n" << err;
    EXPECT_EQ(finished->fault, c.fault);
    // The three frames it encoded (stretched as far as the writer fell behind, as the final file
    // plays them), with the sound cut to them.
    const double scale = video_time_scale(rec.writer_outcome()->result, 60).value_or(1.0);
    EXPECT_NEAR(finished->video_seconds, 3.0 / 60 * scale, 1e-4);
    EXPECT_TRUE(finished->with_sound);
    std::smatch cut;
    const std::string final_text = read_file(rec.final_path());
    ASSERT_TRUE(std::regex_search(final_text, cut, std::regex("mux-arg=-t\nmux-arg=([0-9.]+)\n"))) << final_text;
    EXPECT_GE(std::stod(cut[1]), 0.05 - 1e-6);
    EXPECT_LE(std::stod(cut[1]), 0.05 * scale + 1e-6);
    EXPECT_THAT(err, HasSubstr("Video writer-fout: kan frame niet naar FFmpeg schrijven: "));
    EXPECT_FALSE(on_disk(rec.video_path()));
    EXPECT_FALSE(on_disk(rec.files().sidecar_path));
  }
}

// Children that stop working are ended once their deadline has passed (short here), and the
// outcome says which one it was and what was kept: an encoder that no longer reads (the writer
// blocked in a write to it, or waiting for it to end), and a join that no longer makes progress,
// whose set stays as it was for a later start.
TEST_F(RecorderFinish, ChildrenThatStopWorkingAreEndedNamedAndTheirRecordingKept) {
  constexpr auto kShort = milliseconds(300);
  const struct {
    const char* name;
    const char* program;
    std::uint32_t width, height; // a pipe of a few frames, or of hundreds
    bool join_stalls;
  } cases[] = {
      {"encoder stops reading, writer blocked", "fake_encoder_hangs", 640, 360, false},
      {"encoder stops reading, writer done", "fake_encoder_hangs", 64, 36, false},
      // Ending the wrapper alone would leave the encoder holding the pipe and the writer blocked.
      {"wrapped encoder stops reading, writer blocked", "fake_wrapper", 640, 360, false},
      {"join makes no progress", "fake_mux_stalls", 64, 36, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RecorderOptions options = options_for(test_program(c.program), dir.path());
    options.deadlines = FinishDeadlines{kShort, kShort};
    options.pipe_size = 0; // the system's usual 64 KiB: a few frames at 640x360
    auto recorder = Recorder::start(options, c.width, c.height, 60, 48000, 2);
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    Recorder& rec = **recorder;
    write_bytes(rec.audio_path(), 48000 * 2 * 4);
    const auto frame = [&](int i) {
      return grey_frame(c.width, c.height, static_cast<std::uint8_t>(i), rec.started_at() + milliseconds(400 + 16 * i));
    };
    if (c.width > 64) {
      // The writer is stuck in a write: once that has lasted the deadline, frames are refused,
      // which stops the recording.
      int i = 0;
      Status pushed;
      ASSERT_TRUE(eventually(
          [&] {
            pushed = rec.push_frame(frame(i++));
            return !pushed;
          },
          std::chrono::seconds(60)));
      EXPECT_EQ(pushed.error().to_string(), "FFmpeg writer is gestopt: video-encoder reageert niet meer");
    } else {
      for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(rec.push_frame(frame(i)));
    }

    std::vector<double> progress;
    CaptureStderr();
    auto finished = rec.finish([&](double done) { progress.push_back(done); });
    const std::string err = GetCapturedStderr();
    if (c.join_stalls) {
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error().to_string(), "samenvoegen reageert niet meer: video en geluid blijven staan, de "
                                              "volgende start maakt de opname af");
      EXPECT_FALSE(on_disk(rec.final_path()));
      EXPECT_FALSE(on_disk(rec.files().partial_path));
      for (const auto* kept : {&rec.video_path(), &rec.audio_path(), &rec.files().sidecar_path})
        EXPECT_TRUE(on_disk(*kept)) << *kept;
      ASSERT_FALSE(progress.empty());
      EXPECT_GT(progress.back(), 0.0) << "the join's first report";
      // A later start finishes it with a join that works.
      RecoveryOptions recovery;
      recovery.folder = dir.path();
      recovery.encoder_path = test_program("fake_encoder_ok");
      recovery.quiet_time = std::chrono::seconds(0);
      testing::internal::CaptureStdout();
      CaptureStderr();
      const auto report = recover_recordings(recovery);
      (void)GetCapturedStderr();
      (void)testing::internal::GetCapturedStdout();
      ASSERT_EQ(report.recovered.size(), 1u);
      EXPECT_THAT(read_file(rec.final_path()), HasSubstr("mux-arg=" + rec.audio_path().string() + "\n"));
      continue;
    }
    ASSERT_TRUE(finished) << finished.error().to_string() << "\n" << err;
    EXPECT_EQ(finished->fault, "video-encoder reageert niet meer");
    // The frames it encoded before it hung (three, or fewer when the writer gave it fewer), with
    // their sound.
    const auto encoded = std::min<std::uint64_t>(3, rec.writer_outcome()->result.frames_written);
#ifdef _WIN32
    // Under Windows pipes the blocked writer's time comes out as a stretch of the kept frames;
    // their exact length is checked on Linux.
    if (c.width == 64)
#endif
      EXPECT_NEAR(finished->video_seconds, static_cast<double>(encoded) / 60, 1e-9);
    EXPECT_TRUE(finished->with_sound);
    EXPECT_FALSE(on_disk(rec.video_path()));
    EXPECT_FALSE(on_disk(rec.files().sidecar_path));
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_FALSE(on_disk(rec.video_path().string() + ".gave-up"));
  }
}

// A recording dropped without a finish while its encoder hangs: the destructor ends the encoder
// after its deadline instead of waiting for it, and the set stays for a later start.
TEST_F(RecorderFinish, ARecorderDroppedWithAHungEncoderDoesNotWaitForIt) {
  TempDir dir;
  RecorderOptions options = options_for(test_program("fake_encoder_hangs"), dir.path());
  options.deadlines = FinishDeadlines{milliseconds(300), milliseconds(300)};
  RecordingFiles files;
  {
    auto recorder = Recorder::start(options, 64, 36, 60, 48000, 2);
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    files = (*recorder)->files();
    push_frames(**recorder, 3);
    ASSERT_TRUE(eventually([&] { return read_file(files.video_path).find("bytes=") != std::string::npos; },
                           std::chrono::seconds(60)));
  }
  EXPECT_TRUE(on_disk(files.sidecar_path));
  EXPECT_TRUE(on_disk(files.video_path));
  EXPECT_FALSE(on_disk(files.video_path.string() + ".gave-up")) << "the encoder was waited for until it gave up";
}

TEST_F(RecorderFinish, AFolderWithoutRoomForTenSecondsRefusesTheStart) {
  // 64x36 is the smallest tier: 55 Mbit/s at most, plus 48 kHz stereo f32, for ten seconds.
  const std::uint64_t needed = 10 * (55'000'000 / 8 + 48000 * 2 * 4);
  for (const std::uint64_t free : {needed - 1, needed}) {
    SCOPED_TRACE(free);
    TempDir dir;
    auto recorder =
        Recorder::start(options_for(test_program("fake_encoder_ok"), dir.path(),
                                    [&](const std::filesystem::path&) -> std::optional<std::uint64_t> { return free; }),
                        64, 36, 60, 48000, 2);
    if (free >= needed) {
      EXPECT_TRUE(recorder);
      continue;
    }
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error().to_string(), "te weinig vrije schijfruimte in " + dir.path().string() +
                                                ": 72.6 MB vrij, minstens 72.6 MB nodig voor 10 s opname");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file made";
  }
}

TEST_F(RecorderFinish, SidecarNotesTheRecordingUntilItIsFinished) {
  auto recorder = start_with(test_program("fake_encoder_ok"));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  const auto sidecar = rec.files().sidecar_path;
  EXPECT_EQ(sidecar, dir_.path() / "morvelle_2026-03-07_21-05-09.recording");
  // Written beside the recording, not by the thread that starts it.
  Result<RecordingSidecar> noted = fail("not yet");
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(noted = read_sidecar(sidecar)); }, std::chrono::seconds(60)));
  EXPECT_EQ(*noted, (RecordingSidecar{48000, 2, 60, std::nullopt, 0, Nanos(0)}));

  // The first written frame brings the audio skip.
  ASSERT_TRUE(rec.push_frame(grey_frame(64, 36, 1, rec.started_at() + milliseconds(420))));
  ASSERT_TRUE(eventually(
      [&] {
        noted = read_sidecar(sidecar);
        return noted && noted->audio_skip;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(noted->audio_skip, milliseconds(420));
  EXPECT_GE(noted->frames_written, 1u);

  write_bytes(rec.audio_path(), kSecondOfSound);
  ASSERT_TRUE(rec.finish());
  EXPECT_FALSE(on_disk(sidecar));
}

TEST_F(RecorderFinish, RecordingThatIsNeverFinishedLeavesItsSetForLater) {
  std::filesystem::path sidecar, video;
  {
    auto recorder = start_with(test_program("fake_encoder_ok"));
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    sidecar = (*recorder)->files().sidecar_path;
    video = (*recorder)->video_path();
    push_frames(**recorder, 2);
  } // the writer and the encoder end, but nothing is muxed
  EXPECT_TRUE(on_disk(sidecar));
  EXPECT_THAT(read_file(video), HasSubstr("bytes="));
  EXPECT_FALSE(on_disk(dir_.path() / "morvelle_2026-03-07_21-05-09.mp4"));
}

TEST_F(RecorderFinish, RepeatLineComesBeforeTheMuxOutcome) {
  auto recorder = start_with(test_program("fake_mux_fails"));
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  write_bytes(rec.audio_path(), kSecondOfSound);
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
  EXPECT_THAT(read_file(first_done->final_path), HasSubstr("arg=" + (*first)->video_path().string()));
  EXPECT_THAT(read_file(second_done->final_path), HasSubstr("arg=" + (*second)->video_path().string()));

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
  const std::string video = read_file(finished->final_path);
  std::smatch bytes;
  ASSERT_TRUE(std::regex_search(video, bytes, std::regex("bytes=([0-9]+)\n"))) << video;
  EXPECT_GT(std::stoul(bytes[1]), 0u);
  EXPECT_EQ(std::stoul(bytes[1]) % kFrameBytes, 0u) << "only whole frames reach the encoder";
}

// A start that fails leaves nothing behind, however often it is tried: no claimed video, no lock.
TEST_F(RecorderFinish, EncoderThatCannotStartFailsTheStartAndLeavesNothing) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto recorder = start_with(dir_.path() / "no-such-encoder");
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error().message(), "kan FFmpeg-recorder niet starten");
    EXPECT_EQ(recorder.error().causes().size(), 1u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

} // namespace
} // namespace morvelle::test
