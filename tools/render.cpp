// Renders a song file into a finished video: every frame at its own instant of the song, at a
// recording's size, with the song's own sound. Slower than real time where the GPU is slow, never
// a repeated frame.

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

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
#include "render/progress_text.hpp"
#include "render/render_plan.hpp"
#include "render/song_render.hpp"
#include "ui/visual_menu.hpp"

namespace {

using namespace morvelle;

constexpr int kUsageExit = 2;
constexpr int kFailureExit = 1;
constexpr int kCancelledExit = 130;
// Tests draw tiny frames; no real output needs more than 4K's side.
constexpr std::uint32_t kMaxSide = 8192;
// Plain progress lines (standard error not a terminal) come at each step of this many percent.
constexpr std::uint32_t kPlainLineStep = 10;
// The bar on a terminal is redrawn at most this often.
constexpr auto kBarInterval = std::chrono::milliseconds(250);

constexpr const char* kUsage =
    "gebruik: morvelle-render <geluidsbestand> [-o UIT.mp4] [--resolution fullhd|4k|tiktok]\n"
    "                         [--visual one|two|three|matrix] [--seed N] [--from S] [--to S]\n"
    "                         [--matrix-speed X] [--matrix-glow X] [--matrix-intensity X]\n"
    "standaard: --resolution fullhd --visual one, een nieuwe seed, het hele nummer, in de map met opnames";

struct Options {
  std::filesystem::path song;
  std::optional<std::filesystem::path> output;
  PixelSize size = resolution_size(RenderResolution::FullHd);
  RenderLook look;
  std::optional<std::uint64_t> seed;
  std::optional<double> from;
  std::optional<double> to;
};

std::optional<std::uint64_t> parse_seed(const std::string& text) {
  std::uint64_t value = 0;
  const auto end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> parse_seconds(const std::string& text) {
  const auto value = parse_decimal<double>(text);
  if (!value || *value < 0.0) return std::nullopt;
  return value;
}

std::optional<float> parse_slider(const std::string& text) {
  const auto value = parse_decimal<float>(text);
  if (!value || *value < kMatrixMin || *value > kMatrixMax) return std::nullopt;
  return value;
}

template <typename T>
std::optional<T> pick(const std::string& text, std::initializer_list<std::pair<const char*, T>> names) {
  for (const auto& [name, value] : names)
    if (text == name) return value;
  return std::nullopt;
}

// A setter that parses its value with `parse` and stores it with `store`.
template <typename Parse, typename Store> OptionSetter setter(Parse parse, Store store) {
  return [parse, store](const std::string& text) {
    const auto value = parse(text);
    if (!value) return false;
    store(*value);
    return true;
  };
}

std::optional<Options> parse(const std::vector<std::string>& args, std::string& problem) {
  if (args.empty() || args[0].starts_with('-')) {
    problem = "geluidsbestand ontbreekt";
    return std::nullopt;
  }
  Options options;
  options.song = path_from_utf8(args[0]);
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
  if (!apply_options(std::vector<std::string>(args.begin() + 1, args.end()), setters, problem)) return std::nullopt;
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
  explicit ProgressView(bool terminal) : terminal_(terminal), started_(MonoClock::now()) {}

  void show(const RenderProgress& progress) {
    const Instant now = MonoClock::now();
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const std::uint32_t percent = progress_percent(progress.frames_done, progress.frames_total);
    const bool last = progress.frames_done == progress.frames_total;
    if (terminal_) {
      if (!last && now - shown_at_ < kBarInterval) return;
      shown_at_ = now;
      print_error_raw("\r" + progress_bar(progress.frames_done, progress.frames_total, seconds));
      line_open_ = !last;
      if (last) print_error_raw("\n");
      return;
    }
    const std::uint32_t step = percent / kPlainLineStep;
    if (step == shown_step_ && !last) return;
    shown_step_ = step;
    print_error_line(progress_line(progress.frames_done, progress.frames_total, seconds));
  }

  // Leaves the bar's line before a message of its own.
  void end_line() {
    if (line_open_) print_error_raw("\n");
    line_open_ = false;
  }

private:
  bool terminal_;
  Instant started_;
  Instant shown_at_{};
  bool line_open_ = false;
  std::uint32_t shown_step_ = 0;
};

Result<std::filesystem::path> output_path(const Options& options) {
  if (options.output) return *options.output;
  auto folder = recordings_dir();
  if (!folder) return fail(folder.error());
  const std::string timestamp = format_local_now(kTimestampPattern);
  for (unsigned number = 1;; ++number) {
    auto path = default_render_output(*folder, timestamp, options.song, number);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return path;
  }
}

int run(const Options& options) {
  if (options.from && options.to && *options.to <= *options.from) {
    print_error_line(path_utf8(options.song) + ": --to ligt niet na --from");
    return kFailureExit;
  }
  // Ctrl-C, Ctrl-Break, a closed terminal or console, a request to end: all stop the render, which
  // removes what it wrote.
  platform::watch_end_requests();

  auto ffmpeg = find_encoder();
  if (!ffmpeg) {
    print_error_line(ffmpeg.error().to_string());
    return kFailureExit;
  }
  auto output = output_path(options);
  if (!output) {
    print_error_line(output.error().to_string());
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
  request.encoder = program_encoder_choice().choose(*ffmpeg);
  request.size = options.size;
  request.look = options.look;
  const std::uint64_t seed = options.seed ? *options.seed : seed_scene_generator(read_wall_time()).rng_state;
  request.seed = SceneSeed{seed, scene_of(seed)};
  request.from = options.from;
  request.to = options.to;

  print_line("Renderen: " + path_utf8(request.song) + " -> " + path_utf8(request.output) + " (" +
             std::to_string(request.size.width) + "x" + std::to_string(request.size.height) + ", " +
             std::string(visual_display_label(request.look.visual)) + ")");
  print_line("Seed: " + std::to_string(seed) + " (dezelfde beelden opnieuw met --seed " + std::to_string(seed) + ")");

  ProgressView view(stderr_is_terminal());
  RenderHooks hooks;
  hooks.progress = [&view](const RenderProgress& p) { view.show(p); };
  std::atomic<bool> cancelled{false};
  hooks.cancelled = [&cancelled] {
    if (platform::take_end_request()) cancelled.store(true);
    return cancelled.load();
  };
  const auto rendered = render_song(*gpu, request, hooks);
  view.end_line();
  if (!rendered) {
    print_error_line(rendered.error().to_string());
    return kFailureExit;
  }
  if (*rendered == RenderEnd::Cancelled) {
    print_error_line("Render afgebroken");
    return kCancelledExit;
  }
  print_line("Render opgeslagen: " + path_utf8(request.output));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const platform::Utf8ConsoleOutput utf8_console;
  std::string problem;
  const auto options = parse(platform::utf8_arguments(argc, argv), problem);
  if (!options) {
    print_error_line(problem);
    print_error_line(kUsage);
    return kUsageExit;
  }
  const int status = run(*options);
  platform::end_requests_done();
  return status;
}
