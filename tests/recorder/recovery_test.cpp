#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/file_claim.hpp"
#include "programs/fake_mp4.hpp"
#include "recorder/mp4_video.hpp"
#include "recorder/recovery.hpp"
#include "recorder/sidecar.hpp"
#include "recorder_fixture.hpp"
#include "support/child_run.hpp"

namespace morvelle::test {
namespace {

using std::chrono::milliseconds;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Puts every file of the set a minute into the past, as files left by a crash some time ago.
void age(const RecordingFiles& files) {
  for (const auto* path :
       {&files.sidecar_path, &files.video_path, &files.audio_path, &files.partial_path, &files.log_path}) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(*path, ec);
    if (!ec) std::filesystem::last_write_time(*path, written - std::chrono::minutes(1));
  }
}

// What a crash in the middle of a recording leaves: the sidecar, the encoder's video and (when
// asked) the raw sound, but no final file. The first frame comes 0.4 s after the start.
RecordingFiles leave_unfinished(const std::filesystem::path& folder, const std::string& encoder, const std::string& ts,
                                bool with_audio, bool long_ago = true) {
  RecorderOptions options;
  options.encoder_path = test_program(encoder);
  options.recordings_dir = folder;
  options.timestamp = ts;
  auto recorder = Recorder::start(options, 64, 36, 60, 48000, 2);
  EXPECT_TRUE(recorder) << recorder.error().to_string();
  if (!recorder) return {};
  Recorder& rec = **recorder;
  const RecordingFiles files = rec.files();
  if (with_audio) write_bytes(files.audio_path, 48000 * 2 * 4);
  EXPECT_TRUE(rec.push_frame(grey_frame(64, 36, 7, rec.started_at() + milliseconds(400))));
  EXPECT_TRUE(eventually(
      [&] {
        const auto noted = read_sidecar(files.sidecar_path);
        return noted && noted->audio_skip;
      },
      std::chrono::seconds(60)));
  recorder->reset(); // the program is gone: the encoder ends its file, nothing is muxed
  EXPECT_FALSE(on_disk(files.final_path));
  if (long_ago) age(files);
  return files;
}

// `text` matched literally inside a regular expression (Windows paths hold backslashes).
std::string literally(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Every file in the folder with its bytes.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    contents[entry.path().filename().string()] = read_file(entry.path());
  return contents;
}

class Recovery : public RecorderTest {
protected:
  RecoveryReport recover(const std::string& encoder = "fake_encoder_ok") {
    CaptureStdout();
    CaptureStderr();
    auto report = recover_recordings(RecoveryOptions{dir_.path(), test_program(encoder)});
    err_ = GetCapturedStderr();
    out_ = GetCapturedStdout();
    return report;
  }

  std::string out_, err_;
};

TEST_F(Recovery, FinishesWhatACrashLeftAndAnnouncesIt) {
  const auto with_sound = leave_unfinished(dir_.path(), "fake_encoder_ok", "2026-03-07_21-05-09", true);
  const auto silent = leave_unfinished(dir_.path(), "fake_encoder_ok", "2026-03-07_21-06-00", false);

  const auto report = recover();
  ASSERT_EQ(report.recovered.size(), 2u) << out_ << err_;
  EXPECT_TRUE(report.left.empty());
  const std::regex announced(
      "Opname hersteld: " + literally(with_sound.final_path.string()) + " \\(([0-9]+\\.[0-9]) s\\)\n" +
      "Opname hersteld: " + literally(silent.final_path.string()) + " \\(([0-9]+\\.[0-9]) s\\)\n");
  std::smatch lines;
  ASSERT_TRUE(std::regex_match(out_, lines, announced)) << out_;
  EXPECT_EQ(report.recovered[0].final_path, with_sound.final_path);
  EXPECT_GT(report.recovered[0].seconds, 0.0);
  EXPECT_NEAR(std::stod(lines[1]), report.recovered[0].seconds, 0.05);
  EXPECT_THAT(err_, HasSubstr("Geen audio-samples opgeslagen (" + silent.audio_path.string() + ")"));

  // Muxed as the recording's own finish would have: the sound from its first picture on.
  EXPECT_THAT(read_file(with_sound.final_path), HasSubstr("mux-arg=-ss\nmux-arg=0.400000\n"));
  for (const auto& files : {with_sound, silent}) {
    EXPECT_THAT(read_file(files.final_path), HasSubstr("bytes="));
    for (const auto* gone :
         {&files.video_path, &files.audio_path, &files.sidecar_path, &files.partial_path, &files.log_path})
      EXPECT_FALSE(on_disk(*gone)) << *gone;
  }
  // Nothing is left to do the next time.
  recover();
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(Recovery, LeavesEverythingWithoutALeftoverSidecarAlone) {
  // The user's own files, a video without its sidecar, the note a failed join keeps, and a set
  // still being recorded by another instance, which holds its claim.
  write_file(dir_ / "holiday.mp4", fake_mp4::fragmented_video(60, 60, "mine"));
  write_file(dir_ / "morvelle_2026-01-01_10-00-00.video.mp4", fake_mp4::fragmented_video(60, 60, "lone"));
  write_file(dir_ / "notes.recording.txt", "not a sidecar");
  write_file(dir_ / "morvelle_2026-01-01_11-00-00.join.txt", "sample_rate=48000\n");
  const auto running = leave_unfinished(dir_.path(), "fake_encoder_ok", "2026-03-07_21-05-09", true);
  auto held = platform::FileClaim::take(running.lock_path);
  ASSERT_TRUE(held && *held);
  const auto before = folder_contents(dir_.path());

  const auto report = recover();
  EXPECT_TRUE(report.recovered.empty());
  EXPECT_TRUE(report.left.empty());
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(folder_contents(dir_.path()), before);
}

// Damaged and planted sets: each is named and kept as it is, and the set beside it is still
// finished. Every file is read in work bounded by its size.
TEST_F(Recovery, ASetThatCannotBeFinishedIsNamedAndKeptAndTheOthersGoOn) {
  using fake_mp4::fields;
  constexpr std::uint32_t kDefaults = 0x08 | 0x10, kRunOffset = 0x001;
  const std::string note_head = "morvelle-recording 1\nsample_rate=48000\nchannels=2\nfps=60\n";
  const struct {
    const char* name;
    std::function<void(const RecordingFiles&)> damage;
    std::string cause;
  } cases[] = {
      {"unreadable sidecar", [](const RecordingFiles& f) { write_file(f.sidecar_path, "garbage"); },
       "geen opname-notitie van Morvelle"},
      {"empty sidecar", [](const RecordingFiles& f) { write_file(f.sidecar_path, ""); },
       "geen opname-notitie van Morvelle"},
      {"absurd numbers",
       [&](const RecordingFiles& f) {
         write_file(f.sidecar_path, note_head + "frames_written=1\npicture_ns=1000000000000000000\n");
       },
       "opname-notitie bevat onmogelijke waarden: picture_ns=1000000000000000000"},
      {"huge sidecar",
       [&](const RecordingFiles& f) { write_file(f.sidecar_path, note_head + std::string(8 << 20, '#')); },
       "opname-notitie is te groot"},
      {"video gone", [](const RecordingFiles& f) { std::filesystem::remove(f.video_path); },
       "video-bestand is leeg na opname: "},
      {"video without a frame",
       [](const RecordingFiles& f) { write_file(f.video_path, fake_mp4::fragmented_header(60)); },
       "video-bestand is leeg na opname: "},
      {"video claiming 4294967295 samples",
       [](const RecordingFiles& f) {
         write_file(f.video_path,
                    fake_mp4::fragmented_header(60) +
                        fake_mp4::run_fragment(kDefaults, fields({{1, 4}, {0, 4}}), 0, 0xFFFFFFFF, "", "x"));
       },
       "video-bestand is leeg na opname: "},
      {"video whose data offset wraps",
       [](const RecordingFiles& f) {
         write_file(f.video_path, fake_mp4::fragmented_header(60) +
                                      fake_mp4::run_fragment(kDefaults, fields({{1, 4}, {1, 4}}), kRunOffset, 100,
                                                             fields({{0x80000000, 4}}), std::string(100, 'v')));
       },
       "video-bestand is leeg na opname: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    const auto files = leave_unfinished(dir_.path(), "fake_encoder_ok", kFixedTimestamp, true);
    const auto good = leave_unfinished(dir_.path(), "fake_encoder_ok", "2026-03-07_21-06-00", true);
    c.damage(files);
    age(files);
    auto before = folder_contents(dir_.path());
    std::erase_if(before, [](const auto& entry) { return entry.first.find("21-06-00") != std::string::npos; });

    const auto report = recover();
    ASSERT_EQ(report.left.size(), 1u) << err_;
    EXPECT_EQ(report.left[0], files.sidecar_path);
    EXPECT_THAT(err_, testing::StartsWith("Opname niet hersteld, bestanden blijven staan: " +
                                          files.sidecar_path.string() + ": " + c.cause));
    EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
    ASSERT_EQ(report.recovered.size(), 1u) << out_;
    EXPECT_EQ(report.recovered[0].final_path, good.final_path);
    auto after = folder_contents(dir_.path());
    std::erase_if(after, [](const auto& entry) { return entry.first.find("21-06-00") != std::string::npos; });
    EXPECT_EQ(after, before);
  }
}

TEST_F(Recovery, AMuxThatFailsAgainKeepsTheVideoUnderTheFinalNameAndNamesTheRest) {
  const auto files = leave_unfinished(dir_.path(), "fake_mux_fails", kFixedTimestamp, true);
  const std::string video = read_file(files.video_path);

  const auto report = recover("fake_mux_fails");
  ASSERT_EQ(report.recovered.size(), 1u) << err_;
  EXPECT_EQ(report.recovered[0].join_failure, "exit status: 3");
  EXPECT_EQ(out_, "");
  // Told as a finish tells it, never as a recording recovered with its sound.
  EXPECT_THAT(err_, HasSubstr("Audio-mux mislukt (exit status: 3). Video zonder audio bewaard. Mux-log: " +
                              files.log_path.string() + "\n"));
  EXPECT_TRUE(std::regex_search(err_, std::regex("Opname hersteld zonder geluid \\(samenvoegen mislukt: exit status: "
                                                 "3\\): " +
                                                 literally(files.final_path.string()) +
                                                 " \\([0-9]+\\.[0-9] s\\)\\. Het geluid staat er los naast\\.\n")))
      << err_;
  EXPECT_EQ(read_file(files.final_path), video);
  EXPECT_FALSE(on_disk(files.video_path));
  EXPECT_TRUE(on_disk(files.audio_path));
  EXPECT_TRUE(on_disk(files.log_path));
  EXPECT_FALSE(on_disk(files.sidecar_path)) << "no later start tries the join again";
  EXPECT_THAT(read_file(files.join_note_path), HasSubstr("audio_skip_s=0.400000\n"));
  recover("fake_mux_fails");
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(Recovery, AMuxCutShortByACrashIsDoneAgain) {
  const auto files = leave_unfinished(dir_.path(), "fake_encoder_ok", kFixedTimestamp, true);
  // What the finish had noted before its mux, and the half-written output of that mux.
  ASSERT_TRUE(
      write_sidecar(files.sidecar_path, RecordingSidecar{48000, 2, 60, milliseconds(250), 3, milliseconds(100)}));
  write_file(files.partial_path, "half a file");
  write_file(files.log_path, "");
  age(files);

  const auto report = recover();
  ASSERT_EQ(report.recovered.size(), 1u) << err_;
  const std::string final_text = read_file(files.final_path);
  EXPECT_THAT(final_text, HasSubstr("mux-arg=-ss\nmux-arg=0.250000\n"));
  EXPECT_FALSE(on_disk(files.partial_path));
  EXPECT_FALSE(on_disk(files.video_path));
  EXPECT_FALSE(on_disk(files.audio_path));
}

#ifndef _WIN32
// Links planted where the mux writes its log and its partial file: they are replaced, and what
// they point at is never written.
TEST_F(Recovery, LinksInPlaceOfTheMuxFilesAreNeverFollowed) {
  const auto files = leave_unfinished(dir_.path(), "fake_encoder_ok", kFixedTimestamp, true);
  const auto precious = dir_.path() / "precious.txt";
  write_file(precious, "keep me");
  std::filesystem::create_symlink(precious, files.partial_path);
  std::filesystem::create_symlink(precious, files.log_path);
  age(files);

  const auto report = recover();
  ASSERT_EQ(report.recovered.size(), 1u) << err_;
  EXPECT_EQ(read_file(precious), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(files.final_path));
  EXPECT_THAT(read_file(files.final_path), HasSubstr("mux-arg="));
}
#endif

// Started again at once after a crash: the set nobody holds is finished in this session, once an
// encoder that outlived the program has stopped writing to it (the end of its file is in the
// result).
TEST_F(Recovery, ASetWrittenUntilJustNowIsFinishedOnceItIsQuiet) {
  const auto files = leave_unfinished(dir_.path(), "fake_encoder_ok", kFixedTimestamp, true, false);
  std::thread orphan([&] {
    for (int i = 0; i < 10; ++i) {
      std::ofstream(files.video_path, std::ios::binary | std::ios::app) << fake_mp4::box("free", "orphan");
      std::this_thread::sleep_for(milliseconds(200));
    }
    std::ofstream(files.video_path, std::ios::binary | std::ios::app) << fake_mp4::box("free", "orphan-end");
  });
  const auto report = recover();
  orphan.join();
  ASSERT_EQ(report.recovered.size(), 1u) << out_ << err_;
  EXPECT_THAT(read_file(files.final_path), HasSubstr("orphan-end"));
  EXPECT_FALSE(on_disk(files.sidecar_path));
}

// The program is ending: a set still being written is not waited for, and stays as it was for the
// next start.
TEST_F(Recovery, ASetStillBeingWrittenIsNotWaitedForWhenTheProgramEnds) {
  const auto files = leave_unfinished(dir_.path(), "fake_encoder_ok", kFixedTimestamp, true, false);
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      found.insert(entry.path().filename().string());
    return found;
  };
  const auto before = names();
  const auto video = read_file(files.video_path);
  RecoveryOptions options{dir_.path(), test_program("fake_encoder_ok")};
  options.should_stop = [] { return true; };
  CaptureStdout();
  CaptureStderr();
  const auto report = recover_recordings(options);
  err_ = GetCapturedStderr();
  out_ = GetCapturedStdout();
  EXPECT_TRUE(report.recovered.empty()) << out_ << err_;
  EXPECT_EQ(report.left, std::vector<std::filesystem::path>{files.sidecar_path});
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "Opname niet hersteld, bestanden blijven staan: " + files.sidecar_path.string() +
                      ": programma stopt, de volgende start maakt de opname af\n");
  EXPECT_EQ(names(), before);
  EXPECT_TRUE(read_file(files.video_path) == video);
}

// Two instances started together on one folder: the set is claimed by one of them, finished once,
// and the other says nothing about it.
TEST_F(Recovery, TwoRecoveriesAtOnceFinishASetOnce) {
  const auto files = leave_unfinished(dir_.path(), "fake_encoder_ok", kFixedTimestamp, true);
  CaptureStdout();
  CaptureStderr();
  auto first = std::async(std::launch::async, [&] {
    return recover_recordings(RecoveryOptions{dir_.path(), test_program("fake_encoder_ok")});
  });
  auto second = std::async(std::launch::async, [&] {
    return recover_recordings(RecoveryOptions{dir_.path(), test_program("fake_encoder_ok")});
  });
  const auto one = first.get(), other = second.get();
  err_ = GetCapturedStderr();
  out_ = GetCapturedStdout();
  EXPECT_EQ(one.recovered.size() + other.recovered.size(), 1u) << out_;
  EXPECT_TRUE(one.left.empty() && other.left.empty()) << err_;
  EXPECT_EQ(err_, "");
  const auto result = probe_mp4_video(files.final_path);
  ASSERT_TRUE(result);
  EXPECT_GT(result->seconds, 0.0);
  EXPECT_TRUE(result->sound_seconds);
  for (const auto* gone : {&files.video_path, &files.audio_path, &files.sidecar_path, &files.lock_path})
    EXPECT_FALSE(on_disk(*gone)) << *gone;
}

// A crash between the final file's rename and the removal of its sources: the next start finds
// the final file complete, removes what it replaced and says so in one line.
TEST_F(Recovery, SourcesBesideACompleteFinalFileAreTidiedAway) {
  const auto files = leave_unfinished(dir_.path(), "fake_encoder_ok", kFixedTimestamp, true);
  const std::string video = read_file(files.video_path), sound = read_file(files.audio_path),
                    note = read_file(files.sidecar_path);
  ASSERT_EQ(recover().recovered.size(), 1u) << err_;
  const std::string final_bytes = read_file(files.final_path);
  write_file(files.video_path, video);
  write_file(files.audio_path, sound);
  write_file(files.sidecar_path, note);
  age(files);

  const auto report = recover();
  EXPECT_TRUE(report.recovered.empty());
  EXPECT_EQ(report.tidied, std::vector<std::filesystem::path>{files.final_path});
  EXPECT_EQ(out_, "Opname was al klaar, restbestanden opgeruimd: " + files.final_path.string() + "\n");
  EXPECT_EQ(read_file(files.final_path), final_bytes);
  for (const auto* gone : {&files.video_path, &files.audio_path, &files.sidecar_path})
    EXPECT_FALSE(on_disk(*gone)) << *gone;
}

// States a finish or a crash can leave besides an unfinished set: none is passed by in silence.
// A set dated in the future (the clock was set back) is quiet, and finished at once; a final file
// that is the video a failed join kept is joined again; a final file that is not the set's own, or
// one that nothing playable stands behind, is named with what to do and left as it is.
TEST_F(Recovery, EveryLeftoverStateIsFinishedOrNamed) {
  const struct {
    const char* name;
    std::function<void(const RecordingFiles&)> make;
    std::string out;   // its start; empty: nothing on standard output
    std::string cause; // empty: finished
  } cases[] = {
      {"dated an hour ahead",
       [](const RecordingFiles& f) {
         for (const auto* path : {&f.sidecar_path, &f.video_path, &f.audio_path})
           std::filesystem::last_write_time(*path,
                                            std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
       },
       "Opname hersteld: ", ""},
      {"the video a failed join kept, crash before the clean-up",
       [](const RecordingFiles& f) { std::filesystem::rename(f.video_path, f.final_path); },
       "Opname onvolledig, wordt opnieuw samengevoegd: ", ""},
      {"a final file beside the whole video", [](const RecordingFiles& f) { write_file(f.final_path, "already made"); },
       "", "er staat al een ander .mp4-bestand met deze naam"},
      {"a final file without video, the video gone",
       [](const RecordingFiles& f) {
         std::filesystem::remove(f.video_path);
         write_file(f.final_path, "already made");
       },
       "", "het .mp4-bestand is onvolledig en de video ontbreekt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    const auto files = leave_unfinished(dir_.path(), "fake_encoder_ok", kFixedTimestamp, true);
    c.make(files);
    const auto before = folder_contents(dir_.path());

    const auto report = recover();
    EXPECT_THAT(out_, testing::StartsWith(c.out));
    if (!c.cause.empty()) {
      EXPECT_TRUE(report.recovered.empty());
      EXPECT_EQ(report.left, std::vector<std::filesystem::path>{files.sidecar_path});
      EXPECT_THAT(err_, testing::StartsWith("Opname niet hersteld, bestanden blijven staan: " +
                                            files.sidecar_path.string() + ": " + c.cause));
      EXPECT_EQ(folder_contents(dir_.path()), before);
      continue;
    }
    ASSERT_EQ(report.recovered.size(), 1u) << out_ << err_;
    EXPECT_THAT(out_, HasSubstr("Opname hersteld: " + files.final_path.string() + " ("));
    EXPECT_THAT(read_file(files.final_path), HasSubstr("mux-arg=" + files.audio_path.string() + "\n"));
    for (const auto* gone : {&files.video_path, &files.audio_path, &files.sidecar_path})
      EXPECT_FALSE(on_disk(*gone)) << *gone;
  }
}

} // namespace
} // namespace morvelle::test
