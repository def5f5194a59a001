#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_shared.hpp"
#include "common/clock.hpp"
#include "core/audio_features.hpp"
#include "core/scene_generator.hpp"
#include "core/trip_clock.hpp"
#include "core/trip_params.hpp"

namespace morvelle {

// A render's frame rate and the shape of the sound the analysis is given: what a recording has.
inline constexpr std::uint32_t kRenderFps = 60;
inline constexpr std::uint32_t kRenderSampleRate = 48000;
inline constexpr std::uint16_t kRenderChannels = 2;
// The analysis takes the song in buffers this long, as capture hands them over.
inline constexpr std::uint32_t kRenderBufferFrames = kRenderSampleRate / 100;

// How long the program's opening (the start-up logo and the visuals' fade-in) lasts on the shaders'
// clock; a render without it starts its clock there.
inline constexpr Nanos kStartUpOpening = std::chrono::milliseconds(4550);

// Frame n's instant from the song's start.
Nanos render_frame_time(std::uint64_t frame);
// Frames that cover `sample_frames` of sound (the last one may show less than a whole frame).
std::uint64_t render_frame_count(std::uint64_t sample_frames);
// The frame that shows the instant `seconds` (rounded to the nearest frame).
std::uint64_t render_frame_at(double seconds);

// The look chosen for a render, kept for its whole length.
struct RenderLook {
  std::uint32_t visual = 1;
  std::uint32_t style = 0;
  float mx_speed = 1.0f;
  float mx_glow = 1.0f;
  float mx_intensity = 1.0f;
};

// What one frame draws.
struct FrameState {
  AudioFeatures audio;
  TripParams trip;
  Nanos elapsed{0}; // since the song's start
};

// Fills `into` with the song's next interleaved values and returns how many it wrote; fewer than
// asked only at the end.
using SampleReader = std::function<Result<std::size_t>(std::span<float> into)>;

// The live program's view of a song, on the song's own clock: the analysis gets the sound in
// capture-sized buffers, each arriving at its end, and every frame samples the features and
// advances the trip clock at its instant, just as the window does once per drawn frame.
class SongTimeline {
public:
  SongTimeline(SampleReader reader, SceneSeed seed, RenderLook look);

  // Frames must be asked for in order, each exactly once, from frame 0: every step of the analysis
  // and the trip depends on the one before. Fails when the sound cannot be read.
  Result<FrameState> next_frame();
  std::uint64_t frames_done() const { return next_frame_; }

private:
  Status feed_until(Nanos now);

  SampleReader reader_;
  std::unique_ptr<Instant> clock_; // the analysis' clock, set before each call into it
  std::unique_ptr<AudioShared> analysis_;
  TripClock trip_;
  RenderLook look_;
  std::vector<float> buffer_;
  std::uint64_t buffers_fed_ = 0;
  bool sound_ended_ = false;
  std::uint64_t next_frame_ = 0;
};

} // namespace morvelle
