#include "render/song_render.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/path_text.hpp"
#include "platform/process.hpp"
#include "render/frame_pipe.hpp"
#include "render/leftovers.hpp"
#include "render/output_check.hpp"
#include "render/render_plan.hpp"
#include "render/song_decoder.hpp"
#include "renderer/frame_readback.hpp"
#include "renderer/uniforms.hpp"

namespace morvelle {

namespace {

// Removes the render's own files when it ends, whichever way. The output is only ever written by
// renaming the complete join, so a file of that name from before is touched only by success.
class RenderFilesGuard {
public:
  explicit RenderFilesGuard(RenderFiles files) : files_(std::move(files)) {}
  ~RenderFilesGuard() {
    for (const auto* path : {&files_.video, &files_.sound, &files_.decode_log, &files_.encode_log, &files_.join_log,
                             &files_.partial, &files_.parts_list}) {
      std::error_code ignored;
      std::filesystem::remove(*path, ignored);
    }
    // The claims go last: until then a scan of another render leaves these files alone.
    message_claim.remove_and_release();
    std::error_code ignored;
    std::filesystem::remove(files_.decode_log.parent_path(), ignored);
    output_claim.remove_and_release();
  }
  RenderFilesGuard(const RenderFilesGuard&) = delete;
  RenderFilesGuard& operator=(const RenderFilesGuard&) = delete;
  const RenderFiles& files() const { return files_; }

  platform::FileClaim output_claim;
  platform::FileClaim message_claim;

private:
  RenderFiles files_;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child's own last word on why it failed, or how it ended.
std::string child_reason(const std::filesystem::path& log, const platform::ExitStatus& status) {
  const std::string said = log_reason(read_text(log));
  return said.empty() ? status.describe() : said;
}

// Creates the intermediate video's file, which tells whether the folder takes files at all.
Status check_writable(const std::filesystem::path& folder, const std::filesystem::path& probe) {
#ifdef _WIN32
  std::FILE* file = _wfopen(probe.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(probe.c_str(), "wb");
#endif
  if (file == nullptr)
    return fail(Error("kan niet schrijven in " + path_utf8(folder)).with_cause(system_error_text(errno)));
  std::fclose(file);
  return {};
}

// The encoder with its input: frames go in through the pipe, the video comes out in its file.
struct EncoderRun {
  platform::ChildProcess process;
  std::unique_ptr<FramePipe> pipe;
};

Result<EncoderRun> start_encoder(const RenderRequest& request, const RenderFiles& files) {
  platform::SpawnOptions options;
  options.stdin_pipe = true;
  options.stderr_target = platform::OutputTarget::to_file(files.encode_log);
  auto spawned =
      platform::spawn(request.ffmpeg, render_encoder_arguments(request.size, files.video, request.encoder), options);
  if (!spawned) return fail(Error("kan de video-encoder niet starten").with_cause(spawned.error()));
  if (!spawned->stdin_pipe) return fail("de video-encoder heeft geen invoer");
  EncoderRun run;
  run.process = std::move(spawned->process);
  run.pipe = std::make_unique<FramePipe>(std::move(*spawned->stdin_pipe));
  return run;
}

// Draws the range's frames and hands them to the encoder; the frames before the range only run the
// analysis and the trip clock.
class FrameLoop {
public:
  FrameLoop(const GpuContext& gpu, OffscreenRenderer& renderer, const RenderRequest& request, const RenderHooks& hooks,
            FramePipe& pipe, FrameRange range)
      : gpu_(gpu), renderer_(renderer), request_(request), hooks_(hooks), pipe_(pipe), range_(range) {}

  Result<RenderEnd> run(SongTimeline& timeline) {
    for (std::uint64_t n = 0; n < range_.end; ++n) {
      if (hooks_.cancelled && hooks_.cancelled()) return RenderEnd::Cancelled;
      auto state = timeline.next_frame();
      if (!state) return fail(state.error());
      if (n < range_.first) {
        if (hooks_.progress) hooks_.progress(RenderProgress{n + 1, range_.first, RenderStage::CatchingUp});
        continue;
      }
      // Every frame is read back: with the read-backs all taken, the next one waits for the oldest.
      if (renderer_.captures_in_flight() >= CaptureQueue::kMaxInFlight) {
        if (auto delivered = deliver(renderer_.wait_for_capture()); !delivered) return fail(delivered.error());
      }
      // Without the logo the frames start where the program's opening has ended.
      const Nanos shown = state->elapsed + (request_.intro ? Nanos(0) : kStartUpOpening);
      const Uniforms uniforms = pack_uniforms(request_.size, shown, state->audio, state->trip);
      auto drawn = renderer_.render(uniforms, request_.look.visual, kRecordingFormat);
      if (!drawn) return fail(gpu_reason(drawn.error()));
      if (*drawn) {
        if (auto delivered = deliver(std::move(**drawn)); !delivered) return fail(delivered.error());
      }
    }
    while (renderer_.captures_in_flight() > 0) {
      if (auto delivered = deliver(renderer_.wait_for_capture()); !delivered) return fail(delivered.error());
    }
    return RenderEnd::Finished;
  }

private:
  Status deliver(Result<CapturedFrame> frame) {
    if (!frame) return fail(gpu_reason(frame.error()));
    const std::uint64_t number = range_.first + delivered_;
    if (hooks_.frame_done) hooks_.frame_done(number, *frame);
    if (auto pushed = pipe_.push(std::move(frame->pixels)); !pushed)
      return fail(Error("de video-encoder neemt geen frames meer aan").with_cause(pushed.error()));
    ++delivered_;
    if (hooks_.progress) hooks_.progress(RenderProgress{delivered_, range_.count()});
    return {};
  }

  // The GPU's own report explains a failed frame better than the frame does.
  Error gpu_reason(const Error& error) const {
    const GpuFaults faults = gpu_.faults().take();
    if (faults.lost) return Error("GPU-apparaat verloren").with_cause(*faults.lost);
    if (faults.errors > 0) return Error("GPU-fout tijdens het tekenen").with_cause(faults.first_error);
    return Error("frame tekenen mislukt").with_cause(error);
  }

  const GpuContext& gpu_;
  OffscreenRenderer& renderer_;
  const RenderRequest& request_;
  const RenderHooks& hooks_;
  FramePipe& pipe_;
  FrameRange range_;
  std::uint64_t delivered_ = 0;
};

Status join(const RenderRequest& request, const RenderFiles& files, const DecodedSong& song, FrameRange range) {
  platform::SpawnOptions options;
  options.stderr_target = platform::OutputTarget::to_file(files.join_log);
  const JoinInputs inputs{files.video, song.raw_path, range, files.partial};
  auto spawned = platform::spawn(request.ffmpeg, join_arguments(inputs), options);
  if (!spawned) return fail(Error("kan FFmpeg niet starten").with_cause(spawned.error()));
  auto status = spawned->process.wait();
  if (!status) return fail(Error("kan FFmpeg niet volgen").with_cause(status.error()));
  if (!status->success())
    return fail(Error("samenvoegen met het geluid mislukt").with_cause(child_reason(files.join_log, *status)));
  std::error_code error;
  std::filesystem::rename(files.partial, files.output, error);
  if (error) return fail(Error("kan " + path_utf8(files.output) + " niet schrijven").with_cause(error.message()));
  return {};
}

std::filesystem::path temp_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path(".") : folder;
}

// ffmpeg's messages go to the system's temporary folder, apart from the output's disk; a name of
// their own per render, so that renders side by side keep theirs apart.
std::filesystem::path log_folder() {
  const auto stamp = MonoClock::now().time_since_epoch().count();
  return temp_folder() / (kMessageFolderPrefix + std::to_string(stamp));
}

// The length probe's messages, apart from the decode's.
std::filesystem::path probe_log(const RenderFiles& files) { return files.decode_log.parent_path() / "probe.log"; }

std::filesystem::path output_folder(const std::filesystem::path& output) {
  std::filesystem::path folder = output.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Takes the render's claims and makes its messages folder: from here on a scan of another render
// leaves its files alone, and after this one ends in any way, removes them.
Status claim_files(RenderFilesGuard& guard) {
  const RenderFiles& files = guard.files();
  auto output = claim_render_lock(files.lock);
  if (!output) return fail(output.error());
  guard.output_claim = std::move(*output);
  const auto folder = files.decode_log.parent_path();
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return fail(Error("kan geen tijdelijke map maken: " + path_utf8(folder)).with_cause(made.message()));
  auto messages = claim_render_lock(message_folder_lock(folder));
  if (!messages) return fail(messages.error());
  guard.message_claim = std::move(*messages);
  return {};
}

// Checks the output and the song, takes the claims and clears what earlier renders left.
Status prepare(const std::filesystem::path& song, const std::filesystem::path& output, bool overwrite,
               RenderFilesGuard& guard) {
  if (auto readable = check_song_readable(song); !readable) return readable;
  if (auto writable = check_render_output(song, output, overwrite); !writable) return writable;
  if (auto claimed = claim_files(guard); !claimed) return claimed;
  remove_render_leftovers(output_folder(output), temp_folder());
  return {};
}

// The decoder's wait, which also tells the caller that the render is decoding.
std::function<bool()> decoding_poll(const RenderHooks& hooks) {
  return [&hooks] {
    if (hooks.progress) hooks.progress(RenderProgress{0, 0, RenderStage::Decoding});
    return hooks.cancelled && hooks.cancelled();
  };
}

// Names the song in front of what went wrong with it.
std::unexpected<Error> song_failure(const RenderRequest& request, const Error& error) {
  return fail(Error("render van " + path_utf8(request.song) + " mislukt").with_cause(error));
}

Result<RenderEnd> render_song_once(const GpuContext& gpu, const RenderRequest& request, const RenderHooks& hooks,
                                   const VisualShaders& shaders) {
  if (auto fits = check_frame_size(kRecordingFormat, request.size); !fits) return fail(fits.error());
  const std::filesystem::path folder = output_folder(request.output);
  RenderFilesGuard guard(render_files(request.output, log_folder()));
  const RenderFiles& files = guard.files();
  if (auto prepared = prepare(request.song, request.output, request.overwrite, guard); !prepared)
    return fail(prepared.error());
  if (auto writable = check_writable(folder, files.video); !writable) return fail(writable.error());
  if (const auto seconds = probe_song_seconds(request.ffmpeg, request.song, probe_log(files))) {
    const double from = request.from.value_or(0.0);
    const double range = std::max(std::min(request.to.value_or(*seconds), *seconds) - from, 0.0);
    if (auto space =
            check_render_space(folder, request.free_space(folder), render_space_needed(*seconds, range, request.size));
        !space)
      return fail(space.error());
  }

  auto song = decode_song(request.ffmpeg, request.song, files.sound, files.decode_log, decoding_poll(hooks));
  if (!song) return fail(song.error());
  if (hooks.cancelled && hooks.cancelled()) return RenderEnd::Cancelled;
  auto range = frame_range(render_frame_count(song->sample_frames), request.from, request.to);
  if (!range) return fail(Error(path_utf8(request.song)).with_cause(range.error()));
  auto reader = RawSoundReader::open(song->raw_path);
  if (!reader) return song_failure(request, reader.error());
  SongTimeline timeline([&reader](std::span<float> into) { return reader->read(into); }, request.seed, request.look);

  auto renderer = OffscreenRenderer::create(gpu, shaders);
  if (!renderer) return song_failure(request, renderer.error());
  renderer->set_render_size(request.size);
  // Making the pipelines can take long on a software GPU: a cancel meanwhile ends it here.
  if (hooks.cancelled && hooks.cancelled()) return RenderEnd::Cancelled;

  auto encoder = start_encoder(request, files);
  if (!encoder) return song_failure(request, encoder.error());
  FrameLoop loop(gpu, *renderer, request, hooks, *encoder->pipe, *range);
  auto drawn = loop.run(timeline);
  if (!drawn || *drawn == RenderEnd::Cancelled) {
    encoder->pipe->abandon();
    auto ended = encoder->process.wait();
    if (drawn) return RenderEnd::Cancelled;
    // An encoder that ended by itself is the cause of a failed hand-over.
    if (ended && !ended->success())
      return song_failure(request, Error("de video-encoder stopte").with_cause(child_reason(files.encode_log, *ended)));
    return song_failure(request, drawn.error());
  }
  const Status handed = encoder->pipe->finish();
  auto status = encoder->process.wait();
  if (!status) return song_failure(request, Error("kan de video-encoder niet volgen").with_cause(status.error()));
  if (!status->success())
    return song_failure(request, Error("de video-encoder stopte").with_cause(child_reason(files.encode_log, *status)));
  if (!handed) return song_failure(request, handed.error());
  if (hooks.cancelled && hooks.cancelled()) return RenderEnd::Cancelled;

  if (auto joined = join(request, files, *song, *range); !joined) return song_failure(request, joined.error());
  return RenderEnd::Finished;
}

// The joined parts' video and the song's sound into `files.partial`, then into place.
Status join_parts_files(const PartsJoinRequest& request, const RenderFiles& files) {
  {
    std::ofstream list(files.parts_list, std::ios::binary);
    list << parts_list(request.parts);
    list.close();
    if (!list) return fail("kan " + path_utf8(files.parts_list) + " niet schrijven");
  }
  platform::SpawnOptions options;
  options.stderr_target = platform::OutputTarget::to_file(files.join_log);
  auto spawned =
      platform::spawn(request.ffmpeg, parts_join_arguments(files.parts_list, files.sound, files.partial), options);
  if (!spawned) return fail(Error("kan FFmpeg niet starten").with_cause(spawned.error()));
  auto status = spawned->process.wait();
  if (!status) return fail(Error("kan FFmpeg niet volgen").with_cause(status.error()));
  if (!status->success())
    return fail(Error("samenvoegen van de delen mislukt").with_cause(child_reason(files.join_log, *status)));
  std::error_code error;
  std::filesystem::rename(files.partial, files.output, error);
  if (error) return fail(Error("kan " + path_utf8(files.output) + " niet schrijven").with_cause(error.message()));
  return {};
}

Result<RenderEnd> join_song_parts_once(const PartsJoinRequest& request, const std::function<bool()>& cancelled) {
  const std::filesystem::path folder = output_folder(request.output);
  RenderFilesGuard guard(render_files(request.output, log_folder()));
  const RenderFiles& files = guard.files();
  if (auto prepared = prepare(request.song, request.output, request.overwrite, guard); !prepared)
    return fail(prepared.error());
  RenderSpace needed;
  for (const auto& part : request.parts) {
    if (auto readable = check_song_readable(part); !readable) return fail(readable.error());
    std::error_code ignored;
    needed.join += std::filesystem::file_size(part, ignored);
  }
  if (auto writable = check_writable(folder, files.partial); !writable) return fail(writable.error());
  if (const auto seconds = probe_song_seconds(request.ffmpeg, request.song, probe_log(files))) {
    needed.sound = render_space_needed(*seconds, 0.0, PixelSize{1, 1}).sound;
    if (auto space = check_render_space(folder, request.free_space(folder), needed); !space) return fail(space.error());
  }
  auto song = decode_song(request.ffmpeg, request.song, files.sound, files.decode_log, cancelled);
  if (!song) return fail(song.error());
  if (cancelled && cancelled()) return RenderEnd::Cancelled;
  if (auto joined = join_parts_files(request, files); !joined)
    return fail(Error("samenvoegen naar " + path_utf8(request.output) + " mislukt").with_cause(joined.error()));
  return RenderEnd::Finished;
}

// Ctrl-C reaches the children too; whatever they then failed at, the work was cancelled.
Result<RenderEnd> cancelled_wins(Result<RenderEnd> ended, const std::function<bool()>& cancelled) {
  if (!ended && cancelled && cancelled()) return RenderEnd::Cancelled;
  return ended;
}

} // namespace

RenderSpace render_space_needed(double song_seconds, double range_seconds, PixelSize size) {
  constexpr std::uint64_t kSoundBytesPerSecond = std::uint64_t{kRenderSampleRate} * kRenderChannels * sizeof(float);
  // The join adds a copy of the video and the sound as AAC at its 256 kbit/s.
  constexpr std::uint64_t kJoinSoundBytesPerSecond = 256'000 / CHAR_BIT;
  const std::uint64_t video_per_second = recording_space_needed(size.width, size.height, 0, 0) / kMinRecordingSeconds;
  const auto bytes = [](double seconds, std::uint64_t per_second) {
    return static_cast<std::uint64_t>(std::ceil(std::max(seconds, 0.0) * static_cast<double>(per_second)));
  };
  RenderSpace space;
  space.sound = bytes(song_seconds, kSoundBytesPerSecond);
  space.video = bytes(range_seconds, video_per_second);
  space.join = space.video + bytes(range_seconds, kJoinSoundBytesPerSecond);
  return space;
}

Status check_render_space(const std::filesystem::path& folder, std::optional<std::uint64_t> available,
                          const RenderSpace& needed) {
  if (!available || *available >= needed.total()) return {};
  return fail("te weinig vrije schijfruimte in " + path_utf8(folder) + ": " + megabytes_text(*available) +
              " vrij, minstens " + megabytes_text(needed.total()) + " nodig (geluid " + megabytes_text(needed.sound) +
              ", video " + megabytes_text(needed.video) + ", samenvoegen " + megabytes_text(needed.join) + ")");
}

Result<RenderEnd> join_song_parts(const PartsJoinRequest& request, const std::function<bool()>& cancelled) {
  platform::ignore_broken_pipe_signal();
  return cancelled_wins(join_song_parts_once(request, cancelled), cancelled);
}

Result<RenderEnd> render_song(const GpuContext& gpu, const RenderRequest& request, const RenderHooks& hooks,
                              const VisualShaders& shaders) {
  // An encoder that dies must fail the next write, not end this process.
  platform::ignore_broken_pipe_signal();
  return cancelled_wins(render_song_once(gpu, request, hooks, shaders), hooks.cancelled);
}

} // namespace morvelle
