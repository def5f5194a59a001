// Renders a song file into a finished video: every frame at its own instant of the song, at a
// recording's size, with the song's own sound. Slower than real time where the GPU is slow, never
// a repeated frame.

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "common/console.hpp"
#include "common/local_time.hpp"
#include "common/path_text.hpp"
#include "option_table.hpp"
#include "platform/command_line.hpp"
#include "platform/end_requests.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/encoder_discovery.hpp"
#include "recorder/recording_files.hpp"
#include "render/output_check.hpp"
#include "render/progress_text.hpp"
#include "render/render_plan.hpp"
#include "render/song_render.hpp"
#include "ui/visual_menu.hpp"

namespace {

using namespace morvelle;

// main returns kUsageExit when parsing fails; run and report_end return kFailureExit for every
// reported error, and kCancelledExit only when a render or join ended as cancelled.
constexpr int kUsageExit = 2;
constexpr int kFailureExit = 1;
constexpr int kCancelledExit = 130;
// Tests draw tiny frames; no real output needs more than 4K's side.
constexpr std::uint32_t kMaxSide = 8192;
// The bar on a terminal is redrawn at most this often.
constexpr auto kBarInterval = std::chrono::milliseconds(250);

// Printed to stderr after the parse problem; --size is left out of it.
constexpr const char* kUsage =
    "gebruik: morvelle-render [opties] [--] <geluidsbestand>\n"
    "opties:  [-o UIT.mp4] [--overwrite] [--resolution fullhd|4k|tiktok] [--visual one|two|three|matrix]\n"
    "         [--seed N] [--from S] [--to S] [--intro]\n"
    "         [--matrix-speed X] [--matrix-glow X] [--matrix-intensity X]\n"
    "         [--join DEEL1.mp4 DEEL2.mp4 ...]: delen van hetzelfde nummer samenvoegen tot -o\n"
    "standaard: --resolution fullhd --visual one, een nieuwe seed, het hele nummer, in de map met opnames";

// Empty output means a numbered name in the recordings folder, empty seed one taken from the wall
// clock, empty from/to the whole song; non-empty parts makes run join instead of render.
struct Options {
  std::filesystem::path song;
  std::optional<std::filesystem::path> output;
  bool overwrite = false;
  bool intro = false;
  std::vector<std::filesystem::path> parts; // --join: the parts to join instead of rendering
  PixelSize size = resolution_size(RenderResolution::FullHd);
  RenderLook look;
  std::optional<std::uint64_t> seed;
  std::optional<double> from;
  std::optional<double> to;
};

// Accepts only a complete unsigned decimal: empty text, a sign, trailing characters such as "12x",
// or a value above the uint64 range all give nullopt.
std::optional<std::uint64_t> parse_seed(const std::string& text) {
  std::uint64_t value = 0;
  const auto end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Zero is allowed; negatives and unparsable text give nullopt.
std::optional<double> parse_seconds(const std::string& text) {
  const auto value = parse_decimal<double>(text);
  if (!value || *value < 0.0) return std::nullopt;
  return value;
}

// Bounds are inclusive: kMatrixMin and kMatrixMax themselves are accepted.
std::optional<float> parse_slider(const std::string& text) {
  const auto value = parse_decimal<float>(text);
  if (!value || *value < kMatrixMin || *value > kMatrixMax) return std::nullopt;
  return value;
}

// Exact, case-sensitive match; the first equal name wins, and an unknown name gives nullopt, which
// makes the setter fail.
template <typename T>
std::optional<T> pick(const std::string& text, std::initializer_list<std::pair<const char*, T>> names) {
  for (const auto& [name, value] : names)
    if (text == name) return value;
  return std::nullopt;
}

// A setter that parses its value with `parse` and stores it with `store`.
template <typename Parse, typename Store> OptionSetter setter(Parse parse, Store store) {
  // When parsing fails the field keeps its default and false goes back to apply_options; store
  // runs only on a parsed value.
  return [parse, store](const std::string& text) {
    const auto value = parse(text);
    if (!value) return false;
    store(*value);
    return true;
  };
}

// Sorts the arguments into names, flags and option/value pairs, applies the pairs through the
// setter table, then requires exactly one song and, with --join, both parts and -o.
std::optional<Options> parse(const std::vector<std::string>& args, std::string& problem) {
  Options options;
  const auto resolution = [](const std::string& v) {
    return pick<RenderResolution>(
        v,
        {{"fullhd", RenderResolution::FullHd}, {"4k", RenderResolution::Uhd4k}, {"tiktok", RenderResolution::TikTok}});
  };
  const auto visual = [](const std::string& v) {
    return pick<VisualKind>(v, {{"one", VisualKind::FractalOne},
                                {"two", VisualKind::FractalTwo},
                                {"three", VisualKind::FractalThree},
                                {"matrix", VisualKind::MatrixOne}});
  };
  // An empty -o value is refused rather than stored as an empty path.
  const auto text = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional(v); };
  const OptionTable setters{
      {"-o", setter(text, [&](const std::string& v) { options.output = path_from_utf8(v); })},
      {"--resolution", setter(resolution, [&](RenderResolution r) { options.size = resolution_size(r); })},
      // Tests only: any size the conversion takes, so that they run fast.
      {"--size",
       setter([](const std::string& v) { return parse_size(v, kMaxSide); }, [&](PixelSize s) { options.size = s; })},
      {"--visual", setter(visual, [&](VisualKind v) { options.look.visual = visual_number(v); })},
      {"--seed", setter(parse_seed, [&](std::uint64_t v) { options.seed = v; })},
      {"--from", setter(parse_seconds, [&](double v) { options.from = v; })},
      {"--to", setter(parse_seconds, [&](double v) { options.to = v; })},
      {"--matrix-speed", setter(parse_slider, [&](float v) { options.look.mx_speed = v; })},
      {"--matrix-glow", setter(parse_slider, [&](float v) { options.look.mx_glow = v; })},
      {"--matrix-intensity", setter(parse_slider, [&](float v) { options.look.mx_intensity = v; })},
  };
  const std::map<std::string_view, bool*> flags{{"--overwrite", &options.overwrite}, {"--intro", &options.intro}};
  // Options and the song in any order; after "--" only names, so that a song may start with '-'.
  std::vector<std::string> names;
  // Flat list of option then value, in command-line order, handed whole to apply_options.
  std::vector<std::string> pairs;
  // After --join every later name becomes a part, so the song must come before it: "song.wav
  // --join a.mp4 b.mp4 -o out.mp4" gives one name, two parts and the pair -o out.mp4.
  bool joining = false;
  bool only_names = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" count as names, as does anything after "--".
    if (only_names || arg.empty() || arg.front() != '-' || arg == "-") {
      if (joining) {
        options.parts.push_back(path_from_utf8(arg));
      } else {
        names.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      only_names = true;
      continue;
    }
    if (arg == "--join") {
      joining = true;
      continue;
    }
    if (const auto flag = flags.find(arg); flag != flags.end()) {
      *flag->second = true;
      continue;
    }
    pairs.push_back(arg);
    // The next argument is taken as the value even if it starts with '-': "-o --overwrite" makes
    // "--overwrite" the output path. A trailing option goes alone, without a value.
    if (i + 1 < args.size()) pairs.push_back(args[++i]);
  }
  // Option values are checked before the names, so a bad value is reported ahead of a missing
  // song.
  if (!apply_options(pairs, setters, problem)) return std::nullopt;
  if (names.empty()) {
    problem = "geluidsbestand ontbreekt";
    return std::nullopt;
  }
  if (names.size() > 1) {
    // Only the second name is quoted, e.g. for "a.wav b.wav c.wav" the problem names b.wav.
    problem = "meer dan een geluidsbestand: " + names[1];
    return std::nullopt;
  }
  options.song = path_from_utf8(names.front());
  // The song is still required when joining; it goes into the join request.
  if (joining && (options.parts.empty() || !options.output)) {
    problem = "--join vraagt de delen en -o";
    return std::nullopt;
  }
  return options;
}

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// Shows the render's progress: a bar redrawn in place on a terminal, plain lines otherwise.
class ProgressView {
public:
  explicit ProgressView(bool terminal) : terminal_(terminal), stage_started_(MonoClock::now()) {}

  // A change of stage resets the stage clock and the plain-line step, so elapsed seconds and
  // percent steps start over for each stage.
  void show(const RenderProgress& progress) {
    const Instant now = MonoClock::now();
    if (progress.stage != stage_) {
      stage_ = progress.stage;
      stage_started_ = now;
      shown_step_.reset();
    }
    const double seconds = std::chrono::duration<double>(now - stage_started_).count();
    // Decoding has no frame counts, so it is never the last update and has no percent.
    const bool measured = progress.stage != RenderStage::Decoding;
    // The final update of a measured stage is drawn even within kBarInterval, so the bar ends at
    // its full count.
    const bool last = measured && progress.frames_done == progress.frames_total;
    const std::string text = stage_text(progress, seconds);
    if (terminal_) {
      if (!last && now - shown_at_ < kBarInterval) return;
      shown_at_ = now;
      // Spaces clear what a longer text of another stage left on the line.
      print_error_raw("\r" + text + "   ");
      // Records whether the cursor sits after a bar with no newline, for end_line.
      line_open_ = !last;
      // Only a stage's last update ends the line; before that, each stage overwrites the previous
      // one through the leading \r.
      if (last) print_error_raw("\n");
      return;
    }
    const std::optional<std::uint32_t> percent =
        measured ? std::optional(progress_percent(progress.frames_done, progress.frames_total)) : std::nullopt;
    // plain_line_due decides from the percent step, the last flag and the seconds since the
    // previous line; decoding passes no percent.
    if (!plain_line_due(percent, shown_step_, last, std::chrono::duration<double>(now - shown_at_).count())) return;
    // Stores the percent bucket last printed; decoding counts as bucket 0.
    shown_step_ = percent.value_or(0) / kPlainLineStep;
    shown_at_ = now;
    print_error_line(text);
  }

  // Leaves the bar's line before a message of its own.
  void end_line() {
    if (line_open_) print_error_raw("\n");
    line_open_ = false;
  }

private:
  // The bar or line for a terminal or a log: decoding has no measure, catching up and drawing do.
  std::string stage_text(const RenderProgress& progress, double seconds) const {
    switch (progress.stage) {
    case RenderStage::Decoding:
      return "Geluid uitpakken... (" + std::to_string(static_cast<long long>(seconds)) + " s)";
    case RenderStage::CatchingUp:
      return "Inlopen tot het begin van het deel: " +
             std::to_string(progress_percent(progress.frames_done, progress.frames_total)) + " %";
    // Drawing falls through to the bar or log line built from frames and elapsed seconds.
    case RenderStage::Drawing: break;
    }
    return terminal_ ? progress_bar(progress.frames_done, progress.frames_total, seconds)
                     : progress_line(progress.frames_done, progress.frames_total, seconds);
  }

  bool terminal_;
  // Starts as Drawing, so a first Drawing update keeps the construction time as its stage start.
  RenderStage stage_ = RenderStage::Drawing;
  Instant stage_started_;
  Instant shown_at_{};
  bool line_open_ = false;
  std::optional<std::uint32_t> shown_step_;
};

Result<std::filesystem::path> output_path(const Options& options) {
  // An explicit -o is taken as is; whether it may be written is checked later by
  // check_render_output.
  if (options.output) return *options.output;
  auto folder = recordings_dir();
  if (!folder) return fail(folder.error());
  const std::string timestamp = format_local_now(kTimestampPattern);
  // The timestamp is read once, so the candidates differ only in number, tried 1, 2, 3… until a
  // path is not found.
  for (unsigned number = 1;; ++number) {
    auto path = default_render_output(*folder, timestamp, options.song, number);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return path;
  }
}

// Whether the user asked the render to stop; a request, once seen, stays.
bool end_requested() {
  // The static flag latches: once take_end_request reports a request, every later call from the
  // render or join hooks returns true.
  static std::atomic<bool> requested{false};
  if (platform::take_end_request()) requested.store(true);
  return requested.load();
}

// Maps a render or join result to an exit status; only success prints to stdout, failure and
// cancellation go to stderr.
int report_end(const Result<RenderEnd>& ended, const std::filesystem::path& output) {
  if (!ended) {
    print_error_line(ended.error().to_string());
    return kFailureExit;
  }
  if (*ended == RenderEnd::Cancelled) {
    print_error_line("Render afgebroken");
    return kCancelledExit;
  }
  print_line("Render opgeslagen: " + path_utf8(output));
  return 0;
}

// Called only when parts is non-empty, and parse then also requires -o, so dereferencing output
// holds.
int join(const Options& options, const std::filesystem::path& ffmpeg) {
  PartsJoinRequest request;
  request.song = options.song;
  request.parts = options.parts;
  request.output = *options.output;
  request.ffmpeg = ffmpeg;
  request.overwrite = options.overwrite;
  print_line("Samenvoegen: " + std::to_string(request.parts.size()) + " delen met het geluid van " +
             path_utf8(request.song) + " -> " + path_utf8(request.output));
  return report_end(join_song_parts(request, [] { return end_requested(); }), request.output);
}

int run(const Options& options) {
  // Equal values are refused too; either bound alone passes.
  if (options.from && options.to && *options.to <= *options.from) {
    print_error_line(path_utf8(options.song) + ": --to ligt niet na --from");
    return kFailureExit;
  }
  // Ctrl-C, Ctrl-Break, a closed terminal or console, a request to end: all stop the render, which
  // removes what it wrote.
  platform::watch_end_requests();
  // What can be told at once is told before the GPU is opened, which takes a while.
  if (auto readable = check_song_readable(options.song); !readable) {
    // Checks that need no GPU come first: song, encoder, then output, before the slow GPU opening.
    print_error_line(readable.error().to_string());
    return kFailureExit;
  }
  auto ffmpeg = find_encoder();
  if (!ffmpeg) {
    print_error_line(ffmpeg.error().to_string());
    return kFailureExit;
  }
  // Joining returns here, before the output path, output check and GPU.
  if (!options.parts.empty()) return join(options, *ffmpeg);
  auto output = output_path(options);
  if (!output) {
    print_error_line(output.error().to_string());
    return kFailureExit;
  }
  if (auto writable = check_render_output(options.song, *output, options.overwrite); !writable) {
    print_error_line(writable.error().to_string());
    return kFailureExit;
  }
  auto gpu = GpuContext::open_headless();
  if (!gpu) {
    print_error_line(gpu.error().to_string());
    return kFailureExit;
  }

  RenderRequest request;
  request.song = options.song;
  request.output = *output;
  request.ffmpeg = *ffmpeg;
  // The encoder is chosen from what the found ffmpeg offers.
  request.encoder = program_encoder_choice().choose(*ffmpeg);
  request.size = options.size;
  request.look = options.look;
  // Without --seed the seed comes from the wall clock; it is printed below so the same pictures
  // can be rendered again.
  const std::uint64_t seed = options.seed ? *options.seed : seed_scene_generator(read_wall_time()).rng_state;
  // The scene is derived from the seed alone, so one seed always gives the same scene.
  request.seed = SceneSeed{seed, scene_of(seed)};
  request.from = options.from;
  request.to = options.to;
  request.overwrite = options.overwrite;
  request.intro = options.intro;

  print_line("Renderen: " + path_utf8(request.song) + " -> " + path_utf8(request.output) + " (" +
             std::to_string(request.size.width) + "x" + std::to_string(request.size.height) + ", " +
             std::string(visual_display_label(request.look.visual)) + ")");
  print_line("Seed: " + std::to_string(seed) + " (dezelfde beelden opnieuw met --seed " + std::to_string(seed) + ")");

  // A redrawn bar when stderr is a terminal, plain lines when it is redirected to a log.
  ProgressView view(stderr_is_terminal());
  RenderHooks hooks;
  hooks.progress = [&view](const RenderProgress& p) { view.show(p); };
  // The render polls this hook; a latched end request makes it stop and remove what it wrote.
  hooks.cancelled = [] { return end_requested(); };
  const auto rendered = render_song(*gpu, request, hooks);
  view.end_line();
  return report_end(rendered, request.output);
}

} // namespace

int main(int argc, char** argv) {
  // Held for all of main, so every message is written as UTF-8.
  const platform::Utf8ConsoleOutput utf8_console;
  std::string problem;
  const auto options = parse(platform::utf8_arguments(argc, argv), problem);
  if (!options) {
    print_error_line(problem);
    print_error_line(kUsage);
    return kUsageExit;
  }
  const int status = run(*options);
  // Runs after every return from run, including the early ones that return before the watch
  // started.
  platform::end_requests_done();
  return status;
}
