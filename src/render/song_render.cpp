#include "render/song_render.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/path_text.hpp"
#include "platform/process.hpp"
#include "render/frame_pipe.hpp"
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
    for (const auto* path :
         {&files_.video, &files_.sound, &files_.decode_log, &files_.encode_log, &files_.join_log, &files_.partial}) {
      std::error_code ignored;
      std::filesystem::remove(*path, ignored);
    }
    std::error_code ignored;
    std::filesystem::remove(files_.decode_log.parent_path(), ignored);
  }
  RenderFilesGuard(const RenderFilesGuard&) = delete;
  RenderFilesGuard& operator=(const RenderFilesGuard&) = delete;
  const RenderFiles& files() const { return files_; }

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
  auto spawned = platform::spawn(
      request.ffmpeg,
      encoder_arguments(request.size.width, request.size.height, kRenderFps, files.video, request.encoder), options);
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
      auto state = timeline.next_frame();
      if (!state) return fail(state.error());
      if (n < range_.first) continue;
      if (hooks_.cancelled && hooks_.cancelled()) return RenderEnd::Cancelled;
      // Every frame is read back: with the read-backs all taken, the next one waits for the oldest.
      if (renderer_.captures_in_flight() >= CaptureQueue::kMaxInFlight) {
        if (auto delivered = deliver(renderer_.wait_for_capture()); !delivered) return fail(delivered.error());
      }
      const Uniforms uniforms = pack_uniforms(request_.size, state->elapsed, state->audio, state->trip);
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
  const JoinInputs inputs{files.video, request.song, range, song.source_is_aac, files.partial};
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

// ffmpeg's messages go to the system's temporary folder, apart from the output's disk; a name of
// their own per render, so that renders side by side keep theirs apart.
std::filesystem::path log_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = ".";
  const auto stamp = MonoClock::now().time_since_epoch().count();
  return folder / ("morvelle-render-" + std::to_string(stamp));
}

// Names the song in front of what went wrong with it.
std::unexpected<Error> song_failure(const RenderRequest& request, const Error& error) {
  return fail(Error("render van " + path_utf8(request.song) + " mislukt").with_cause(error));
}

Result<RenderEnd> render_song_once(const GpuContext& gpu, const RenderRequest& request, const RenderHooks& hooks,
                                   const VisualShaders& shaders) {
  if (auto fits = check_frame_size(kRecordingFormat, request.size); !fits) return fail(fits.error());
  std::filesystem::path folder = request.output.parent_path();
  if (folder.empty()) folder = ".";
  RenderFilesGuard guard(render_files(request.output, log_folder()));
  const RenderFiles& files = guard.files();
  std::error_code made;
  std::filesystem::create_directories(files.decode_log.parent_path(), made);
  if (made)
    return fail(Error("kan geen tijdelijke map maken: " + path_utf8(files.decode_log.parent_path()))
                    .with_cause(made.message()));
  if (auto writable = check_writable(folder, files.video); !writable) return fail(writable.error());
  const std::uint64_t needed =
      recording_space_needed(request.size.width, request.size.height, kRenderSampleRate, kRenderChannels);
  if (auto space = check_free_space(folder, request.free_space(folder), needed); !space) return fail(space.error());

  auto song = decode_song(request.ffmpeg, request.song, files.sound, files.decode_log, hooks.cancelled);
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

} // namespace

Result<RenderEnd> render_song(const GpuContext& gpu, const RenderRequest& request, const RenderHooks& hooks,
                              const VisualShaders& shaders) {
  // An encoder that dies must fail the next write, not end this process.
  platform::ignore_broken_pipe_signal();
  auto rendered = render_song_once(gpu, request, hooks, shaders);
  // Ctrl-C reaches the children too; whatever they then failed at, the render was cancelled.
  if (!rendered && hooks.cancelled && hooks.cancelled()) return RenderEnd::Cancelled;
  return rendered;
}

} // namespace morvelle
