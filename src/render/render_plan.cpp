/*
 * Derives a render's frame range, file names and ffmpeg argument lists. frame_range turns
 * --from/--to seconds into a half-open range of frames, which join_arguments then turns into
 * sample offsets for cutting the decoded sound. parts_join_arguments instead joins separately
 * rendered parts through parts_list's concat list. render_files and default_render_output build
 * every name from the output's own, with helper files beside it starting with a dot.
 */
#include "render/render_plan.hpp"

#include "recorder/encoder_command.hpp"
#include "render/song_timeline.hpp"

namespace morvelle {

namespace {

// The song's own sound bitrate when it is encoded anew, as a recording's.
constexpr const char* kSoundBitrate = "256k";

std::filesystem::path beside(const std::filesystem::path& output, const std::string& suffix) {
  std::filesystem::path name = output.filename();
  name += suffix;
  // Example: output "/out/a.mp4" and suffix ".video.mp4" give "/out/.a.mp4.video.mp4".
  return output.parent_path() / (std::filesystem::path(".") += name);
}

} // namespace

Result<FrameRange> frame_range(std::uint64_t total_frames, std::optional<double> from, std::optional<double> to) {
  FrameRange range{0, total_frames, true};
  if (from) range.first = render_frame_at(*from);
  if (to) range.end = std::min(render_frame_at(*to), total_frames);
  // The checks run in this order, so a reversed pair is reported before a start past the end, and
  // an empty range last.
  if (from && to && *to <= *from) return fail("--to ligt niet na --from");
  if (range.first >= total_frames) return fail("--from ligt voorbij het einde van het nummer");
  if (range.end <= range.first) return fail("--to ligt te dicht bij --from: geen enkel frame");
  // A --from of 0 and a --to at or past the end still count as whole, so the join leaves the sound
  // uncut.
  range.whole = range.first == 0 && range.end == total_frames;
  return range;
}

namespace {

void append_sound_input(std::vector<std::string>& args, const std::filesystem::path& sound) {
  // Raw f32le has no header, so its rate and channel count must come before the input.
  args.insert(args.end(), {"-f", "f32le", "-ar", std::to_string(kRenderSampleRate), "-ac",
                           std::to_string(kRenderChannels), "-i", path_argument(sound)});
}

void append_sound_output(std::vector<std::string>& args, const std::filesystem::path& output) {
  args.insert(args.end(),
              {"-c:a", "aac", "-b:a", kSoundBitrate, "-movflags", "+faststart", "-f", "mp4", path_argument(output)});
}

// Sample frames per video frame: the rate divides evenly, so every frame starts on a sample.
constexpr std::uint64_t kSamplesPerFrame = kRenderSampleRate / kRenderFps;
// Makes the frame-to-sample products in join_arguments exact; a rate that did not divide evenly
// would truncate kSamplesPerFrame, and the build fails instead.
static_assert(kRenderSampleRate % kRenderFps == 0);

} // namespace

std::vector<std::string> render_encoder_arguments(PixelSize size, const std::filesystem::path& video_path,
                                                  VideoEncoder encoder) {
  auto args = encoder_arguments(size.width, size.height, kRenderFps, video_path, encoder);
  // Output options go before the output's name, the last argument.
  if (encoder == VideoEncoder::Software) args.insert(args.end() - 1, {"-threads", "1"});
  return args;
}

std::vector<std::string> join_arguments(const JoinInputs& in) {
  std::vector<std::string> args{
      "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", path_argument(in.video_path)};
  append_sound_input(args, in.sound_path);
  // Stream copy keeps the encoded video as it is; only the sound is encoded in the join.
  args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"});
  if (!in.range.whole) {
    // Example: frames 120 to 600 keep samples 120 × kSamplesPerFrame up to 600 × kSamplesPerFrame,
    // and asetpts restarts their timestamps at zero to meet the video's first frame.
    args.insert(args.end(), {"-af", "atrim=start_sample=" + std::to_string(in.range.first * kSamplesPerFrame) +
                                        ":end_sample=" + std::to_string(in.range.end * kSamplesPerFrame) +
                                        ",asetpts=PTS-STARTPTS"});
  }
  append_sound_output(args, in.output_path);
  return args;
}

std::vector<std::string> parts_join_arguments(const std::filesystem::path& list_path,
                                              const std::filesystem::path& sound_path,
                                              const std::filesystem::path& output_path) {
  // -safe 0 lets the concat list name absolute paths, which parts_list writes.
  std::vector<std::string> args{
      "-nostdin", "-hide_banner",          "-loglevel", "error", "-y", "-f", "concat", "-safe", "0",
      "-i",       path_argument(list_path)};
  append_sound_input(args, sound_path);
  args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"});
  append_sound_output(args, output_path);
  return args;
}

std::string parts_list(const std::vector<std::filesystem::path>& parts) {
  std::string list;
  for (const auto& part : parts) {
    // The reader's quoting: a quote ends the string, is written escaped, and starts it again.
    std::string quoted;
    for (const char c : path_argument(std::filesystem::absolute(part)))
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // Read from its start: without it the reader lets each part start where its earliest stream
    // does, and a part's sound starts a lead-in before its video.
    list += "file '" + quoted + "'\ninpoint 0\n";
  }
  return list;
}

RenderFiles render_files(const std::filesystem::path& output, const std::filesystem::path& log_folder) {
  // A log keeps the dotted name but lives in log_folder: ".a.mp4.decode.log" there.
  const auto log = [&](const char* suffix) { return log_folder / beside(output, suffix).filename(); };
  // This is aggregate initialization by position, so the order must follow RenderFiles's fields.
  return RenderFiles{output,
                     beside(output, kRenderLockSuffix),
                     beside(output, ".video.mp4"),
                     beside(output, ".sound.f32"),
                     log(".decode.log"),
                     log(".encode.log"),
                     log(".join.log"),
                     beside(output, ".part"),
                     beside(output, ".parts.txt")};
}

std::filesystem::path default_render_output(const std::filesystem::path& folder, const std::string& timestamp,
                                            const std::filesystem::path& song, unsigned number) {
  std::filesystem::path name = std::filesystem::path("morvelle_" + timestamp + "_");
  // Example: timestamp T, song "/m/tune.flac" and number 2 give "morvelle_T_tune_2.mp4"; the
  // song's extension is dropped.
  name += song.stem();
  if (number > 1) name += "_" + std::to_string(number);
  name += ".mp4";
  return folder / name;
}

} // namespace morvelle
