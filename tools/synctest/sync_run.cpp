/*
 * Runs a live session. It opens a headless renderer with the flash shaders, a loopback capture and
 * a click player, then loops over frames and starts the recorder once the lead-in has passed. Each
 * frame appends to the RunLog's beats, frame features and queued frames. After the loop it
 * finishes the recorder, stops the player and copies the writer's figures. The matching of these
 * lists happens in later steps.
 */
#include "sync_run.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "audio/loopback_capture.hpp"
#include "click_player.hpp"
#include "flash_visual.hpp"
#include "recorder/encoder_choice.hpp"
#include "recorder/encoder_discovery.hpp"
#include "recorder/recorder.hpp"
#include "renderer/gpu_context.hpp"
#include "renderer/offscreen_renderer.hpp"
#include "renderer/uniforms.hpp"

namespace morvelle::synctest {

namespace {

// duration_cast truncates to whole nanoseconds; 0.8 gives 800000000 ns.
Nanos seconds(double s) { return std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(s)); }

} // namespace

Result<RunLog> run_session(const RunOptions& options) {
  auto gpu = GpuContext::open_headless();
  if (!gpu) return fail(gpu.error());
  auto renderer = OffscreenRenderer::create(*gpu, flash_shaders());
  if (!renderer) return fail(renderer.error());
  renderer->set_render_size(options.size);

  auto capture = LoopbackCapture::open();
  if (!capture) return fail(Error("kan geluid niet opnemen").with_cause(capture.error()));
  // The track uses the capture's sample rate, so the indexes of its frames match the captured
  // sound's.
  ClickTrack track{(*capture)->sample_rate(), options.click_interval_seconds};
  auto player = ClickPlayer::start(track);
  if (!player) return fail(player.error());

  RunLog log;
  log.sample_rate = track.sample_rate;
  auto encoder = find_encoder();
  if (!encoder) return fail(encoder.error());
  log.encoder_path = *encoder;
  RecorderOptions recorder_options;
  recorder_options.encoder_path = *encoder;
  recorder_options.recordings_dir = options.folder;
  recorder_options.video_encoder = program_encoder_choice().choose(*encoder);

  TripParams trip;
  trip.visual = kFlashVisual;
  const Nanos frame = frame_interval(kRecordingFps);
  const Instant opened = MonoClock::now();
  const Instant record_at = opened + seconds(options.lead_in_seconds);
  std::unique_ptr<Recorder> recorder;
  Instant recording_since{};
  Instant next_frame = opened;

  // The frame loop's order: features, uniforms, render (with a read-back while recording), hand
  // the returned frame to the recorder; paced at 60 per second as by the display.
  for (;;) {
    const Instant sampled = MonoClock::now();
    const AudioFeatures audio = (*capture)->sample_features();
    // last_beat_at keeps returning the same instant until a new beat arrives, so only a new value
    // is appended and each beat is logged once.
    if (const auto trigger = (*capture)->last_beat_at();
        trigger && (log.triggers.empty() || *trigger != log.triggers.back()))
      log.triggers.push_back(*trigger);
    log.frames.push_back(FrameLog{sampled, audio.beat});

    // The recorder starts on the first frame at or after record_at, and the tap starts right after
    // it. The recorded length is measured from recording_since, which is taken after both have
    // started.
    if (!recorder && sampled >= record_at) {
      auto started = Recorder::start(recorder_options, options.size.width, options.size.height, kRecordingFps,
                                     (*capture)->sample_rate(), (*capture)->channels());
      if (!started) return fail(started.error());
      recorder = std::move(*started);
      if (auto tap = (*capture)->start_tap(recorder->audio_path()); !tap) return fail(tap.error());
      recording_since = MonoClock::now();
    }
    const bool read_back = recorder != nullptr;

    const Uniforms uniforms = pack_uniforms(options.size, sampled - opened, audio, trip);
    auto rendered = renderer->render(uniforms, kFlashVisual,
                                     read_back ? std::optional(kRecordingFormat) : std::optional<FrameFormat>());
    if (!rendered) return fail(rendered.error());
    // rendered_at is read before the frame is moved into the recorder. Only frames that the
    // renderer returned are pushed and logged.
    if (*rendered && recorder) {
      const Instant rendered_at = (*rendered)->rendered_at;
      if (auto pushed = recorder->push_frame(std::move(**rendered)); !pushed) return fail(pushed.error());
      log.queued.push_back(QueuedLog{rendered_at, MonoClock::now()});
    }

    // The stop check comes after the push, so the frame that crosses record_seconds is still
    // recorded.
    if (recorder && MonoClock::now() - recording_since >= seconds(options.record_seconds)) break;
    next_frame += frame;
    const Instant now = MonoClock::now();
    // With frames at a 60-per-second pace, a frame that ends early sleeps until the next slot.
    if (now < next_frame) {
      std::this_thread::sleep_until(next_frame);
    } else {
      next_frame = now; // a late frame does not make the next ones hurry
    }
  }

  (*capture)->stop_tap();
  // recorder is never null here, because the loop breaks only once it exists. The tap is stopped
  // first, and the player is stopped only after finish.
  auto outcome = recorder->finish();
  // A failure to stop the player is reported ahead of a failed recorder outcome. played is read
  // after stop.
  if (auto played = (*player)->stop(); !played) return fail(played.error());
  log.played = (*player)->played();
  if (!outcome) return fail(outcome.error());
  if (!outcome->with_sound) return fail("de opname heeft geen geluid");
  log.final_path = outcome->final_path;
  const auto& written = recorder->writer_outcome();
  if (!written || !written->result.video_zero) return fail("de opname heeft geen beeld");
  log.video_zero = *written->result.video_zero;
  // audio_skip is the time from the recorder's start to the video's zero.
  log.audio_skip = log.video_zero - recorder->started_at();
  log.frames_written = written->result.frames_written;
  // A missing repeat count is reported as 0.
  log.repeats = written->result.repeat_count.value_or(0);
  log.time_dropped = written->result.time_dropped;
  return log;
}

} // namespace morvelle::synctest
