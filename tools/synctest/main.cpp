// Measures how far a recording's picture is from its sound: runs the program's recording path
// with a flash visual while a click track plays, then reads the final file back and finds, for
// each click heard in it, the first white frame. A developer tool; prints the spread of the
// offsets and what they are made of.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "../option_table.hpp"
#include "click_timing.hpp"
#include "common/console.hpp"
#include "flash_frames.hpp"
#include "flash_visual.hpp"
#include "media_readback.hpp"
#include "sync_report.hpp"
#include "sync_run.hpp"

namespace {

using namespace morvelle;
using namespace morvelle::synctest;

// Exit codes: 1 when the run or the decode fails, 2 for bad arguments (the usage text is printed
// too), and 3 when the run succeeds but the median offset falls outside the bounds.
constexpr int kFailureExit = 1;
constexpr int kUsageExit = 2;
constexpr int kOutsideBoundExit = 3;
// The picture may answer a click this much before it (then it leads the sound) ...
constexpr double kAnswerLeadSeconds = 0.2;
// A beat belongs to the click it follows by at most this much, or precedes by at most this much.
constexpr CaptureWindow kCaptureWindow{std::chrono::milliseconds(50), std::chrono::milliseconds(300)};

constexpr const char* kUsage =
    "gebruik: morvelle-synctest [--seconds S] [--size WxH] [--interval S] [--min-median-ms X] [--max-median-ms Y]\n"
    "                           [--keep DIR]\n"
    "standaard: --seconds 10 --size 64x36 --interval 0.81 --min-median-ms 0 --max-median-ms 50\n"
    "Speelt een kliktrack op de standaard-uitvoer, neemt op en meet beeld min geluid in het MP4-bestand.\n"
    "Eindigt met 3 als de mediaan buiten de grenzen valt.";

// The largest side a run takes.
constexpr std::uint32_t kMaxSide = 4096;

// The run's settings, the bounds in milliseconds that the median offset must meet, and a folder to
// keep if one was given.
struct Options {
  RunOptions run;
  double min_median_ms = 0.0;
  double max_median_ms = 50.0;
  std::optional<std::filesystem::path> keep;
};

std::optional<Options> parse(int argc, char** argv, std::string& problem) {
  Options o;
  // Both builders return setters that hold a reference into o, which lives as long as the table.
  // Values that do not parse are rejected; positive also rejects zero and negative values, so
  // --seconds 0 fails.
  const auto positive = [](double& target) {
    return [&target](const std::string& v) {
      const auto n = parse_decimal<double>(v);
      if (!n || *n <= 0.0) return false;
      target = *n;
      return true;
    };
  };
  const auto any = [](double& target) {
    return [&target](const std::string& v) {
      const auto n = parse_decimal<double>(v);
      if (!n) return false;
      target = *n;
      return true;
    };
  };
  const OptionTable setters{
      {"--seconds", positive(o.run.record_seconds)},
      {"--interval", positive(o.run.click_interval_seconds)},
      {"--min-median-ms", any(o.min_median_ms)},
      {"--max-median-ms", any(o.max_median_ms)},
      {"--size",
       [&](const std::string& v) {
         // If the size is bad, o.run.size stays as it was and the false result makes apply_options
         // report the problem.
         const auto size = parse_size(v, kMaxSide);
         if (size) o.run.size = *size;
         return size.has_value();
       }},
      {"--keep",
       [&](const std::string& v) {
         // An empty --keep is rejected, since the work folder would then have an empty path.
         if (v.empty()) return false;
         o.keep = v;
         return true;
       }},
  };
  if (!apply_options(argc, argv, setters, problem)) return std::nullopt;
  // This runs after all options are read, so the order of the flags does not matter. Equal bounds
  // are allowed.
  if (o.min_median_ms > o.max_median_ms) {
    problem = "--min-median-ms is groter dan --max-median-ms";
    return std::nullopt;
  }
  return o;
}

// Nanoseconds become milliseconds with one decimal; 12345678 ns prints as "12.3".
std::string ms(Nanos d) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(d.count()) / 1e6);
  return text;
}

// The folder the recording goes to; removed at the end unless it was given.
class WorkFolder {
public:
  // create_directories is given an error_code, so a failure is stored instead of thrown, and the
  // caller checks error(). The default name includes the process id, so two runs at the same time
  // get different folders.
  explicit WorkFolder(const std::optional<std::filesystem::path>& keep) {
    if (keep) {
      path_ = *keep;
      keep_ = true;
    } else {
      path_ = std::filesystem::temp_directory_path() / ("morvelle-synctest-" + std::to_string(::getpid()));
    }
    std::filesystem::create_directories(path_, error_);
  }
  ~WorkFolder() {
    std::error_code ignored;
    // Only a folder this object chose itself is removed. Errors are ignored because a destructor
    // must not throw.
    if (!keep_) std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that two objects never both remove the same folder.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  const std::error_code& error() const { return error_; }

private:
  std::filesystem::path path_;
  bool keep_ = false;
  std::error_code error_;
};

int run(Options options) {
  WorkFolder folder(options.keep);
  if (folder.error()) {
    print_error_line("kan map " + folder.path().string() + " niet maken: " + folder.error().message());
    return kFailureExit;
  }
  options.run.folder = folder.path();
  auto log = run_session(options.run);
  if (!log) {
    print_error_line(log.error().to_string());
    return kFailureExit;
  }
  auto decoded = decode_recording(log->encoder_path, log->final_path, options.run.size.width, options.run.size.height,
                                  log->sample_rate, folder.path());
  if (!decoded) {
    print_error_line(decoded.error().to_string());
    return kFailureExit;
  }

  // Half the click interval is used both as the quiet gap between clicks and as the longest delay
  // allowed for an answer. The default 0.81 s gives 0.405 s, so one flash is never late enough to
  // answer the next click as well.
  const double max_delay = options.run.click_interval_seconds / 2.0;
  // find_clicks counts from the first decoded sample. Adding audio_start puts the clicks on the
  // file's time line, where frame_times already are.
  std::vector<double> sounds = find_clicks(decoded->audio, decoded->sample_rate, half_peak(decoded->audio), max_delay);
  for (double& s : sounds)
    s += decoded->audio_start;
  const auto onsets = flash_onsets(decoded->frame_times, decoded->frame_means);
  const auto answers = answering_flashes(sounds, onsets, kAnswerLeadSeconds, max_delay);
  std::vector<FileClick> file;
  // answering_flashes returns one entry per sound, so index i refers to the same click in both
  // vectors.
  for (std::size_t i = 0; i < sounds.size(); ++i)
    file.push_back(FileClick{sounds[i], answers[i]});

  // The live log is followed with the same threshold that the flash shader uses. break_down then
  // joins it with the clicks found in the file, using the same max_delay as the file side.
  const auto paths =
      follow_clicks(log->played, log->triggers, log->frames, log->queued, kFlashThreshold, kCaptureWindow);
  const SyncReport report = summarise(break_down(paths, file, log->video_zero, max_delay));

  print_line("file=" + log->final_path.string() + " size=" + std::to_string(options.run.size.width) + "x" +
             std::to_string(options.run.size.height) + " frames_written=" + std::to_string(log->frames_written) +
             " repeats=" + std::to_string(log->repeats) + " time_dropped_ms=" + ms(log->time_dropped) +
             " audio_skip_ms=" + ms(log->audio_skip) + " clicks_played=" + std::to_string(log->played.size()) +
             " beats=" + std::to_string(log->triggers.size()));
  // stdout is flushed before any message about the bounds is printed.
  std::fputs(format_report(report).c_str(), stdout);
  std::fflush(stdout);
  // The bounds are given in milliseconds and compared in seconds, so 50 becomes 0.05. The check
  // also fails when no click was answered, because there is then no offset.
  if (!median_within(report, options.min_median_ms / 1e3, options.max_median_ms / 1e3)) {
    print_error_line("mediaan buiten [" + std::to_string(options.min_median_ms) + ", " +
                     std::to_string(options.max_median_ms) + "] ms");
    return kOutsideBoundExit;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::string problem;
  auto options = parse(argc, argv, problem);
  if (!options) {
    print_error_line(problem);
    print_error_line(kUsage);
    return kUsageExit;
  }
  return run(std::move(*options));
}
