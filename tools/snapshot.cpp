// Renders one frame of a visual offscreen, through the program's own pipelines and shaders, and
// writes it as PNG. A developer tool: pictures for the README and checks of the visuals.

#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/console.hpp"
#include "option_table.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/offscreen_renderer.hpp"

namespace {

using namespace morvelle;

constexpr int kUsageExit = 2;
constexpr int kFailureExit = 1;
// Larger than any GPU's texture side, so the device itself says what it cannot draw; small enough
// that a row's bytes fit the read-back's 32-bit arithmetic.
constexpr std::uint32_t kMaxSide = 65536;

constexpr const char* kUsage =
    "gebruik: morvelle-snapshot --out FILE [--size WxH] [--visual N] [--time S] [--trip-time S] [--scene N]\n"
    "                           [--style N] [--pulse X] [--beat X] [--active X] [--speed X] [--glow X]\n"
    "                           [--intensity X]\n"
    "standaard: --size 1920x1080 --visual 1 --time 10 --trip-time 0 --scene 0 --style 0 --pulse 0 --beat 0\n"
    "           --active 0 --speed 1 --glow 1 --intensity 1";

struct Options {
  std::string out;
  PixelSize size{1920, 1080};
  std::uint32_t visual = 1;
  float time = 10.0f;
  AudioFeatures audio;
  TripParams trip;
};

// A setter that parses its value with `parse` and stores it with `store`.
template <typename Parse, typename Store> OptionSetter setter(Parse parse, Store store) {
  return [parse, store](const std::string& text) {
    const auto value = parse(text);
    if (!value) return false;
    store(*value);
    return true;
  };
}

OptionSetter float_setter(float& target) {
  return setter(parse_decimal<float>, [&target](float v) { target = v; });
}

// The options, or the reason they are not usable.
std::optional<Options> parse(int argc, char** argv, std::string& problem) {
  Options options;
  const auto parse_text = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional(v); };
  const OptionTable setters{
      {"--out", setter(parse_text, [&](const std::string& v) { options.out = v; })},
      {"--size",
       setter([](const std::string& v) { return parse_size(v, kMaxSide); }, [&](PixelSize v) { options.size = v; })},
      {"--visual", setter(parse_count, [&](std::uint32_t v) { options.visual = v; })},
      {"--scene", setter(parse_count, [&](std::uint32_t v) { options.trip.trip_scene = static_cast<float>(v); })},
      {"--style", setter(parse_count, [&](std::uint32_t v) { options.trip.style = v; })},
      {"--time", float_setter(options.time)},
      {"--trip-time", float_setter(options.trip.trip_time)},
      {"--pulse", float_setter(options.audio.pulse)},
      {"--beat", float_setter(options.audio.beat)},
      {"--active", float_setter(options.audio.audio_active)},
      {"--speed", float_setter(options.trip.mx_speed)},
      {"--glow", float_setter(options.trip.mx_glow)},
      {"--intensity", float_setter(options.trip.mx_intensity)},
  };

  if (!apply_options(argc, argv, setters, problem)) return std::nullopt;
  if (options.out.empty()) {
    problem = "--out ontbreekt";
    return std::nullopt;
  }
  options.trip.visual = options.visual;
  return options;
}

// Whether the GPU reported an error, or was lost, while the picture was made; if so says which. A
// frame drawn then is not the visual (often plain black), so nothing may be written.
bool gpu_failed(const GpuContext& gpu, const std::string& out) {
  const GpuFaults faults = gpu.faults().take();
  if (faults.lost) {
    print_error_line("GPU-apparaat verloren, " + out + " niet geschreven: " + *faults.lost);
    return true;
  }
  if (faults.errors == 0) return false;
  std::string line = "GPU-fout tijdens het tekenen, " + out + " niet geschreven: " + faults.first_error;
  if (faults.errors > 1) line += " (en nog " + std::to_string(faults.errors - 1) + ")";
  print_error_line(line);
  return true;
}

int run(const Options& options) {
  auto gpu = GpuContext::open_headless();
  if (!gpu) {
    print_error_line(gpu.error().to_string());
    return kFailureExit;
  }
  auto renderer = OffscreenRenderer::create(*gpu);
  if (!renderer) {
    print_error_line(renderer.error().to_string());
    return kFailureExit;
  }
  const auto failed = [&](const std::string& problem) {
    // The GPU's own error explains a failed read-back better than the read-back does.
    if (!gpu_failed(*gpu, options.out)) print_error_line(problem);
    return kFailureExit;
  };
  renderer->set_render_size(options.size);
  const auto elapsed = Nanos(static_cast<std::int64_t>(std::llround(std::max(0.0, double{options.time}) * 1e9)));
  const Uniforms uniforms = pack_uniforms(options.size, elapsed, options.audio, options.trip);
  // Pictures are the stored RGBA, exactly as the visual drew them.
  auto started = renderer->render(uniforms, options.visual, FrameFormat::Rgba8Srgb);
  if (!started) return failed(started.error().to_string());
  Result<CapturedFrame> frame = *started ? Result<CapturedFrame>(std::move(**started)) : renderer->wait_for_capture();
  if (!frame) return failed(frame.error().to_string());
  if (gpu_failed(*gpu, options.out)) return kFailureExit;
  const int stride = static_cast<int>(frame->width * 4);
  if (stbi_write_png(options.out.c_str(), static_cast<int>(frame->width), static_cast<int>(frame->height), 4,
                     frame->pixels.data(), stride) == 0) {
    print_error_line("kan " + options.out + " niet schrijven");
    return kFailureExit;
  }
  print_line(options.out + " (" + std::to_string(frame->width) + "x" + std::to_string(frame->height) + ")");
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::string problem;
  const auto options = parse(argc, argv, problem);
  if (!options) {
    print_error_line(problem);
    print_error_line(kUsage);
    return kUsageExit;
  }
  return run(*options);
}
