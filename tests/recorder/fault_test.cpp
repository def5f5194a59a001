// What a recording leaves the user when a part of the machine fails: the encoder killed, the disk
// full, the program gone in the middle of a recording or of its mux. Real ffmpeg, real files,
// real signals; Linux only (SIGKILL, a tmpfs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/outcome_texts.hpp"
#include "common/number_text.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/final_file.hpp"
#include "recorder/mp4_video.hpp"
#include "recorder/recovery.hpp"
#include "recorder_fixture.hpp"
#include "support/child_run.hpp"
#include "support/playback_check.hpp"
#include "support/small_disk.hpp"

namespace morvelle::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr std::uint32_t kWidth = 640, kHeight = 360, kFps = 60;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
// Frames reach a recording this long after its start, as in the frame loop.
constexpr auto kWarmUp = 350ms;
constexpr auto kFrameGap = 16ms;
// A dying encoder loses at most the fragment it was writing and what it had not encoded yet; what
// was in its file when it died is kept. Faults are made once this much is in the file.
constexpr double kKeptBeforeKill = 4.0;
// How close in length the picture and its sound end up.
constexpr double kStreamSpread = 0.3;
constexpr auto kFeedLimit = 60s;

// A frame in the recording format that changes every time, a little like the visuals do.
CapturedFrame moving_frame(std::uint32_t number, Instant rendered_at) {
  const I420Planes planes = i420_planes({kWidth, kHeight});
  std::vector<std::byte> pixels(planes.total);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      pixels[std::size_t{y} * kWidth + x] = std::byte(static_cast<std::uint8_t>(x + y * 2 + number * 3));
  for (std::size_t i = planes.y_bytes; i < planes.total; ++i)
    pixels[i] = std::byte(static_cast<std::uint8_t>(i + number * 5));
  return CapturedFrame{std::move(pixels), kWidth, kHeight, FrameFormat::I420, rendered_at};
}

// Feeds a recording as the program does: a new frame about every 16 ms from the end of the warm-up
// on, and the sound in real time from the start, appended to the audio file like the tap does
// (a full disk makes those writes fail, as the tap's do).
class LiveFeed {
public:
  explicit LiveFeed(Recorder& recorder) : recorder_(recorder), audio_(recorder.audio_path(), std::ios::binary) {}

  // Feeds until `done` holds; false when `limit` passed first.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = kFeedLimit) {
    const auto end = real_now() + limit;
    while (!done()) {
      if (real_now() > end) return false;
      step();
      std::this_thread::sleep_for(kFrameGap);
    }
    return true;
  }
  // Feeds until the recorder refuses a frame (its writer has ended); false when it never did.
  bool until_refused() {
    return until([&] { return refused_; });
  }
  bool for_seconds(double seconds) {
    const auto end = real_now() + std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(seconds));
    return until([&] { return real_now() >= end; });
  }

  std::optional<Instant> first_frame_at() const { return first_frame_at_; }

private:
  void step() {
    const Instant now = real_now();
    const auto due =
        static_cast<std::size_t>(std::chrono::duration<double>(now - recorder_.started_at()).count() * kRate) *
        kChannels;
    std::vector<float> samples;
    for (; samples_written_ + samples.size() < due;) {
      const std::size_t i = (samples_written_ + samples.size()) / kChannels;
      samples.push_back(0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate)));
    }
    audio_.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    audio_.flush();
    samples_written_ += samples.size();
    if (now - recorder_.started_at() < kWarmUp || refused_) return;
    if (!first_frame_at_) first_frame_at_ = now;
    refused_ = !recorder_.push_frame(moving_frame(frame_number_++, now));
  }

  Recorder& recorder_;
  std::ofstream audio_;
  std::size_t samples_written_ = 0;
  std::uint32_t frame_number_ = 0;
  std::optional<Instant> first_frame_at_;
  bool refused_ = false;
};

// Children of this process whose command line mentions `text`.
std::vector<pid_t> children_mentioning(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != ::getpid() || state == 'Z') continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class RecorderFaults : public RecorderTest {
protected:
  Result<std::unique_ptr<Recorder>> start_in(const fs::path& folder) {
    RecorderOptions options;
    options.encoder_path = "ffmpeg";
    options.recordings_dir = folder;
    options.video_encoder = program_encoder_choice().choose("ffmpeg");
    options.timestamp = kFixedTimestamp;
    options.deadlines = deadlines_;
    return Recorder::start(options, kWidth, kHeight, kFps, kRate, kChannels);
  }

  // Finishes `rec`, keeping what it wrote on standard error.
  Result<RecordingOutcome> finish(Recorder& rec) {
    testing::internal::CaptureStderr();
    auto outcome = rec.finish();
    err_ = testing::internal::GetCapturedStderr();
    return outcome;
  }

  std::string err_;
  FinishDeadlines deadlines_;
};

TEST_F(RecorderFaults, EncoderKilledMidRecordingLeavesAPlayableFileWithItsSoundAndOneCopy) {
  auto recorder = start_in(dir_.path());
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  LiveFeed feed(rec);
  // Killed once a few seconds are in its file, however slowly a loaded machine encodes.
  ASSERT_TRUE(feed.until([&] { return playable_video_seconds(rec.video_path()) >= kKeptBeforeKill; }));
  const auto encoder = children_mentioning(rec.video_path().string());
  ASSERT_EQ(encoder.size(), 1u);
  ASSERT_EQ(::kill(encoder[0], SIGKILL), 0);
  const double ran = std::chrono::duration<double>(real_now() - *feed.first_frame_at()).count();
  const double on_disk = playable_video_seconds(rec.video_path());
  ASSERT_TRUE(feed.until_refused()) << "the recording never noticed the encoder was gone";

  const auto outcome = finish(rec);
  ASSERT_TRUE(outcome) << outcome.error().to_string() << "\n" << err_;
  EXPECT_EQ(outcome->fault, "video-encoder afgebroken door signaal 9");
  EXPECT_TRUE(outcome->with_sound);
  EXPECT_EQ(recording_outcome_texts(*outcome).line,
            "Opname afgebroken (video-encoder afgebroken door signaal 9). Bewaard: " + rec.final_path().string() +
                " (" + fixed_text(outcome->video_seconds, 1) + " s video met geluid).");

  const Playback playback = check_playback(rec.final_path());
  ASSERT_TRUE(playback.playable()) << playback.report;
  EXPECT_GE(playback.video_seconds, on_disk) << playback.report;
  ASSERT_TRUE(playback.has_audio) << playback.report;
  EXPECT_NEAR(playback.audio_seconds, playback.video_seconds, kStreamSpread) << playback.report;
  EXPECT_NEAR(outcome->video_seconds, playback.video_seconds, 0.05);
  std::cout << "killed after " << ran << " s of frames: video " << playback.video_seconds << " s, sound "
            << playback.audio_seconds << " s\n";
  // The video is in the final file only.
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{rec.final_path().filename().string()});
}

// An encoder that stops working without dying (here: stopped by a signal, so it neither reads nor
// ends) is ended once its deadline has passed (short here), whether the recording is finished or
// only dropped; what it wrote out is kept, with its sound, and no child is left behind.
TEST_F(RecorderFaults, AnEncoderThatStopsWorkingIsEndedAtItsDeadlineAndItsVideoKept) {
  deadlines_ = FinishDeadlines{1s, 1s};
  for (const bool finished_normally : {true, false}) {
    SCOPED_TRACE(finished_normally ? "recording stopped" : "recorder dropped without a finish");
    TempDir dir;
    RecordingFiles files;
    double on_disk = 0.0;
    std::optional<Result<RecordingOutcome>> outcome;
    {
      auto recorder = start_in(dir.path());
      ASSERT_TRUE(recorder) << recorder.error().to_string();
      Recorder& rec = **recorder;
      files = rec.files();
      LiveFeed feed(rec);
      // Stopped once a few seconds are in its file, however slowly a loaded machine encodes.
      ASSERT_TRUE(feed.until([&] { return playable_video_seconds(rec.video_path()) >= kKeptBeforeKill; }));
      const auto encoder = children_mentioning(rec.video_path().string());
      ASSERT_EQ(encoder.size(), 1u);
      ASSERT_EQ(::kill(encoder[0], SIGSTOP), 0);
      on_disk = playable_video_seconds(rec.video_path());
      if (finished_normally) outcome = finish(rec);
    }
    EXPECT_TRUE(children_mentioning(files.video_path.string()).empty()) << "the encoder was left behind";
    if (!finished_normally) {
      // The set stays for the next start, which finishes it.
      for (const auto* path : {&files.sidecar_path, &files.video_path, &files.audio_path})
        fs::last_write_time(*path, fs::file_time_type::clock::now() - 1min);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const auto report = recover_recordings(RecoveryOptions{dir.path(), "ffmpeg"});
      err_ = testing::internal::GetCapturedStderr();
      (void)testing::internal::GetCapturedStdout();
      ASSERT_EQ(report.recovered.size(), 1u) << err_;
    } else {
      ASSERT_TRUE(*outcome) << (*outcome).error().to_string() << "\n" << err_;
      EXPECT_EQ((*outcome)->fault, "video-encoder reageert niet meer");
      EXPECT_TRUE((*outcome)->with_sound);
    }
    const Playback playback = check_playback(files.final_path);
    ASSERT_TRUE(playback.playable()) << playback.report;
    // What was in its file when it stopped working is kept.
    EXPECT_GE(playback.video_seconds, on_disk) << playback.report;
    ASSERT_TRUE(playback.has_audio) << playback.report;
    EXPECT_NEAR(playback.audio_seconds, playback.video_seconds, kStreamSpread) << playback.report;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{files.final_path.filename().string()});
  }
}

TEST_F(RecorderFaults, FullDiskEndsTheRecordingWithWhatFitAndRefusesTheNextStart) {
  const fs::path folder = dir_ / "small-disk";
  // Room for a start (73 MB for this size) and a few seconds more.
  test::SmallDisk disk(folder, "80m");
  if (!disk.mounted())
    GTEST_SKIP() << "no tmpfs here (" << disk.why_not()
                 << "); RecorderFinish.EncoderThatDiesKeepsWhatItEncodedAndNamesTheCause covers a full disk "
                    "with a fake encoder";

  auto recorder = start_in(folder);
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  LiveFeed feed(rec);
  // Once the first fragment is on disk, something else takes all but a little of the space.
  ASSERT_TRUE(feed.until([&] {
    const auto video = probe_mp4_video(rec.video_path());
    return video && video->seconds > 0.0;
  }));
  ASSERT_TRUE(disk.fill_leaving(64 * 1024));
  ASSERT_TRUE(feed.until_refused()) << "the recording went on on a full disk";

  const auto outcome = finish(rec);
  ASSERT_TRUE(outcome) << outcome.error().to_string() << "\n" << err_;
  EXPECT_EQ(outcome->fault, "schijf vol");
  // No room for the mux: the video is kept as it is, under the final name, without its sound.
  EXPECT_FALSE(outcome->with_sound);
  EXPECT_THAT(err_, HasSubstr("Audio-mux mislukt ("));
  EXPECT_EQ(recording_outcome_texts(*outcome).line,
            "Opname afgebroken (schijf vol). Bewaard: " + rec.final_path().string() + " (" +
                fixed_text(outcome->video_seconds, 1) + " s video zonder geluid).");
  const Playback playback = check_playback(rec.final_path());
  ASSERT_TRUE(playback.playable()) << playback.report;
  EXPECT_GE(playback.video_seconds, 1.9) << playback.report;
  std::cout << "kept " << playback.video_seconds << " s of video on the full disk\n";
  EXPECT_FALSE(fs::exists(rec.video_path()));
  EXPECT_TRUE(fs::exists(rec.audio_path())) << "the sound stays for the user";
  EXPECT_FALSE(fs::exists(rec.files().partial_path));

  // The next start is refused, saying how little room there is.
  const auto next = start_in(folder);
  ASSERT_FALSE(next);
  EXPECT_TRUE(std::regex_match(next.error().to_string(),
                               std::regex("te weinig vrije schijfruimte in " + folder.string() +
                                          ": [0-9]+\\.[0-9] MB vrij, minstens 72\\.6 MB nodig voor 10 s opname")))
      << next.error().to_string();
}

TEST_F(RecorderFaults, WhatTheProgramLeftIsFinishedAtTheNextStart) {
  const struct {
    const char* name;
    bool encoder_killed_too; // the whole machine went down, not just the program
    bool during_the_mux;     // the program was muxing when it went
    bool at_once;            // the next start follows at once
  } cases[] = {
      {"program gone during the recording", false, false, false},
      {"power cut during the recording", true, false, false},
      {"program gone during its mux", false, true, false},
      // The set was written to a moment ago; nobody holds it, so this session finishes it.
      {"program started again at once", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RecordingFiles files;
    double ran = 0.0, on_disk = 0.0;
    {
      auto recorder = start_in(dir.path());
      ASSERT_TRUE(recorder) << recorder.error().to_string();
      Recorder& rec = **recorder;
      files = rec.files();
      LiveFeed feed(rec);
      ASSERT_TRUE(feed.until([&] { return playable_video_seconds(rec.video_path()) >= kKeptBeforeKill; }));
      ran = std::chrono::duration<double>(real_now() - *feed.first_frame_at()).count();
      on_disk = playable_video_seconds(rec.video_path());
      if (c.encoder_killed_too) {
        for (const pid_t pid : children_mentioning(rec.video_path().string()))
          ::kill(pid, SIGKILL);
        feed.until_refused();
      }
    } // gone without a finish: the encoder ends its file (when it still can), nothing is muxed
    if (c.during_the_mux) write_file(files.partial_path, "the first bytes of a mux");
    ASSERT_TRUE(fs::exists(files.sidecar_path));
    ASSERT_FALSE(fs::exists(files.final_path));
    if (!c.at_once)
      for (const auto* path : {&files.sidecar_path, &files.video_path, &files.audio_path, &files.partial_path})
        if (fs::exists(*path)) fs::last_write_time(*path, fs::file_time_type::clock::now() - 1min);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto report = recover_recordings(RecoveryOptions{dir.path(), "ffmpeg"});
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(report.recovered.size(), 1u) << out << err;
    EXPECT_EQ(out, "Opname hersteld: " + files.final_path.string() + " (" + fixed_text(report.recovered[0].seconds, 1) +
                       " s)\n");
    const Playback playback = check_playback(files.final_path);
    ASSERT_TRUE(playback.playable()) << playback.report;
    EXPECT_GE(playback.video_seconds, on_disk) << playback.report;
    ASSERT_TRUE(playback.has_audio) << playback.report;
    EXPECT_NEAR(playback.audio_seconds, playback.video_seconds, kStreamSpread) << playback.report;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{files.final_path.filename().string()});
    std::cout << c.name << ": " << ran << " s of frames, recovered video " << playback.video_seconds << " s, sound "
              << playback.audio_seconds << " s\n";
  }
}

// Makes a pipe this process's standard input while it lives; what is written to it waits there
// for whoever reads this process's input.
class KeysOnStandardInput {
public:
  KeysOnStandardInput() {
    int fds[2];
    ok_ = ::pipe(fds) == 0;
    if (!ok_) return;
    saved_ = ::dup(STDIN_FILENO);
    ok_ = saved_ >= 0 && ::dup2(fds[0], STDIN_FILENO) == STDIN_FILENO;
    ::close(fds[0]);
    writer_ = fds[1];
  }
  ~KeysOnStandardInput() {
    if (writer_ >= 0) ::close(writer_);
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    }
  }
  KeysOnStandardInput(const KeysOnStandardInput&) = delete;
  KeysOnStandardInput& operator=(const KeysOnStandardInput&) = delete;

  bool ok() const { return ok_; }
  void type(const std::string& keys) { (void)!::write(writer_, keys.data(), keys.size()); }

private:
  bool ok_ = false;
  int saved_ = -1;
  int writer_ = -1;
};

// A user typing "q" in the terminal the program runs in, while the join runs: the join never
// sees it, and the final file holds the whole recording with its sound.
TEST_F(RecorderFaults, KeysTypedDuringTheJoinDoNotEndIt) {
  KeysOnStandardInput keys;
  ASSERT_TRUE(keys.ok());
  auto recorder = start_in(dir_.path());
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  LiveFeed feed(rec);
  ASSERT_TRUE(feed.until([&] { return playable_video_seconds(rec.video_path()) >= kKeptBeforeKill; }));
  keys.type("q\nq\n");
  std::atomic<bool> finishing = true;
  std::thread typist([&] {
    while (finishing) {
      keys.type("q\n");
      std::this_thread::sleep_for(kFrameGap);
    }
  });
  const auto outcome = finish(rec);
  finishing = false;
  typist.join();
  ASSERT_TRUE(outcome) << outcome.error().to_string() << "\n" << err_;
  EXPECT_TRUE(outcome->with_sound) << err_;
  EXPECT_FALSE(outcome->fault);
  const Playback playback = check_playback(rec.final_path());
  ASSERT_TRUE(playback.playable()) << playback.report;
  EXPECT_GE(playback.video_seconds, kKeptBeforeKill) << playback.report;
  ASSERT_TRUE(playback.has_audio) << playback.report;
  EXPECT_NEAR(playback.audio_seconds, playback.video_seconds, kStreamSpread) << playback.report;
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{rec.final_path().filename().string()});
}

// The disk fills while the join writes: the join's file is not taken for the result, the video is
// kept under the final name and the sound stays beside it, whole.
TEST_F(RecorderFaults, AFullDiskDuringTheJoinKeepsTheSound) {
  const fs::path folder = dir_ / "small-disk";
  test::SmallDisk disk(folder, "80m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs here (" << disk.why_not() << ")";
  auto recorder = start_in(folder);
  ASSERT_TRUE(recorder) << recorder.error().to_string();
  Recorder& rec = **recorder;
  {
    LiveFeed feed(rec);
    ASSERT_TRUE(feed.until([&] { return playable_video_seconds(rec.video_path()) >= kKeptBeforeKill; }));
  }
  const std::string sound = read_file(rec.audio_path());
  // Room for the end of the video, not for a copy of it.
  ASSERT_TRUE(disk.fill_leaving(fs::file_size(rec.video_path()) / 2));

  const auto outcome = finish(rec);
  ASSERT_TRUE(outcome) << outcome.error().to_string() << "\n" << err_;
  EXPECT_FALSE(outcome->with_sound);
  EXPECT_THAT(err_, HasSubstr("Audio-mux mislukt ("));
  const Playback playback = check_playback(rec.final_path());
  ASSERT_TRUE(playback.playable()) << playback.report;
  EXPECT_EQ(read_file(rec.audio_path()), sound) << "the sound stays for the user, whole";
  EXPECT_FALSE(fs::exists(rec.files().partial_path));
}

} // namespace
} // namespace morvelle::test
