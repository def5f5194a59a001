#include "render/render_plan.hpp"

#include "recorder/encoder_command.hpp"
#include "recorder/mux_command.hpp"
#include "render/song_timeline.hpp"

namespace morvelle {

namespace {

// The song's own sound bitrate when it is encoded anew, as a recording's.
constexpr const char* kSoundBitrate = "256k";

std::filesystem::path beside(const std::filesystem::path& output, const std::string& suffix) {
  std::filesystem::path name = output.filename();
  name += suffix;
  return output.parent_path() / (std::filesystem::path(".") += name);
}

} // namespace

Result<FrameRange> frame_range(std::uint64_t total_frames, std::optional<double> from, std::optional<double> to) {
  FrameRange range{0, total_frames, true};
  if (from) range.first = render_frame_at(*from);
  if (to) range.end = std::min(render_frame_at(*to), total_frames);
  if (from && to && *to <= *from) return fail("--to ligt niet na --from");
  if (range.first >= total_frames) return fail("--from ligt voorbij het einde van het nummer");
  if (range.end <= range.first) return fail("--to ligt te dicht bij --from: geen enkel frame");
  range.whole = range.first == 0 && range.end == total_frames;
  return range;
}

std::vector<std::string> join_arguments(const JoinInputs& in) {
  std::vector<std::string> args{
      "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", path_argument(in.video_path)};
  const bool copy = in.copy_sound && in.range.whole;
  if (!in.range.whole) {
    args.insert(args.end(), {"-ss", seconds_argument(render_frame_time(in.range.first)), "-t",
                             seconds_argument(render_frame_time(in.range.end) - render_frame_time(in.range.first))});
  }
  args.insert(args.end(), {"-i", path_argument(in.song_path), "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"});
  if (copy) {
    args.insert(args.end(), {"-c:a", "copy"});
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", kSoundBitrate});
  }
  args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", path_argument(in.output_path)});
  return args;
}

RenderFiles render_files(const std::filesystem::path& output, const std::filesystem::path& log_folder) {
  const auto log = [&](const char* suffix) { return log_folder / beside(output, suffix).filename(); };
  return RenderFiles{output,
                     beside(output, ".video.mp4"),
                     beside(output, ".sound.f32"),
                     log(".decode.log"),
                     log(".encode.log"),
                     log(".join.log"),
                     beside(output, ".part")};
}

std::filesystem::path default_render_output(const std::filesystem::path& folder, const std::string& timestamp,
                                            const std::filesystem::path& song, unsigned number) {
  std::filesystem::path name = std::filesystem::path("morvelle_" + timestamp + "_");
  name += song.stem();
  if (number > 1) name += "_" + std::to_string(number);
  name += ".mp4";
  return folder / name;
}

} // namespace morvelle
