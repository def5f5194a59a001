#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "recorder/frame_queue.hpp"
#include "recorder/frame_sink.hpp"
#include "recorder/writer_clock.hpp"

namespace morvelle {

inline constexpr const char* kFrameWriteFailed = "kan frame niet naar FFmpeg schrijven";
inline constexpr const char* kLastFrameWriteFailed = "kan laatste frame niet naar FFmpeg schrijven";

// How many of the first frames taken decide `video_zero`.
inline constexpr std::size_t kVideoZeroFrames = 60;

// Time between two written frames: 1 / max(fps, 1) seconds, to the nearest nanosecond.
Nanos frame_interval(std::uint32_t fps);

struct WriterResult {
  // Ticks that wrote a frame an earlier tick had written already, or why writing stopped.
  Result<std::uint64_t> repeat_count = 0;
  // When the first written frame was rendered.
  std::optional<Instant> first_rendered_at;
  // The render instant the video's first moment stands for, and so where its sound begins: over
  // the first frames taken, the median of each one's render time less its place in the video. Not
  // simply the first frame's render time: a first write that came late (a writer thread that woke
  // late) would shift every later frame against the sound.
  std::optional<Instant> video_zero;
  // Schedule time given up by late ticks (the video is that much shorter than the wall clock).
  Nanos time_dropped{0};
  // Frames that reached the encoder, the last one included.
  std::uint64_t frames_written = 0;
};

// Told on the writer thread after every frame that reached the encoder, with the result so far.
class WriterProgress {
public:
  virtual ~WriterProgress() = default;
  virtual void frame_written(const WriterResult& so_far) = 0;
};

// Writes one frame per tick of 1/fps seconds into `sink`: always the newest frame that arrived,
// the previous one again when none did. A late tick starts the schedule afresh from now rather
// than catching up. Runs until the queue ends or a write fails; closes `sink` and releases
// `frames` either way.
WriterResult writer_loop(FrameSink& sink, FrameReceiver& frames, std::uint32_t fps, WriterClock& clock,
                         WriterProgress* progress = nullptr);

// The wall-clock time the written frames stand for: one interval each, plus the time late ticks
// gave up.
Nanos written_span(const WriterResult& result, std::uint32_t fps);

// How much the video's timestamps must be stretched to span `written_span`:
// (frames x interval + time dropped) / (frames x interval). None when no time was dropped (or
// nothing written), so a writer that kept up leaves the video as encoded.
std::optional<double> video_time_scale(const WriterResult& result, std::uint32_t fps);

} // namespace morvelle
