/*
 * Paces queued frames into the encoder sink at a fixed rate and measures how the written video
 * lines up with the wall clock. On each tick writer_loop takes the newest frame and writes it, or
 * writes the previous one again, then sleeps to the next deadline; a late tick adds its lateness
 * to time_dropped instead. The first frames written set video_zero, and written_span and
 * video_time_scale turn frames_written and time_dropped into the stretch the video needs.
 */
#include "recorder/writer.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvelle {

namespace {

// Closes the sink and gives up the queue's consumer end however the loop ends.
class WriterEnd {
public:
  WriterEnd(FrameSink& sink, FrameReceiver& frames) : sink_(sink), frames_(frames) {}
  WriterEnd(const WriterEnd&) = delete;
  WriterEnd& operator=(const WriterEnd&) = delete;
  ~WriterEnd() {
    sink_.close();
    frames_.release();
  }

private:
  FrameSink& sink_;
  FrameReceiver& frames_;
};

} // namespace

// The floor of 1 keeps fps 0 from dividing by zero; at 60 fps, 1/60 s is 16666666.67 ns, rounded
// to 16666667.
Nanos frame_interval(std::uint32_t fps) {
  const double seconds = 1.0 / static_cast<double>(std::max<std::uint32_t>(fps, 1));
  return Nanos(std::llround(seconds * 1e9));
}

Nanos written_span(const WriterResult& result, std::uint32_t fps) {
  return frame_interval(fps) * static_cast<std::int64_t>(result.frames_written) + result.time_dropped;
}

std::optional<double> video_time_scale(const WriterResult& result, std::uint32_t fps) {
  if (result.frames_written == 0 || result.time_dropped <= Nanos(0)) return std::nullopt;
  const double encoded = static_cast<double>(result.frames_written) * static_cast<double>(frame_interval(fps).count());
  // Example: 600 frames at 60 fps encode about 10 s; with 2 s dropped the scale is (10 + 2) / 10 =
  // 1.2.
  return (encoded + static_cast<double>(result.time_dropped.count())) / encoded;
}

WriterResult writer_loop(FrameSink& sink, FrameReceiver& frames, std::uint32_t fps, WriterClock& clock,
                         WriterProgress* progress) {
  WriterEnd end(sink, frames);
  WriterResult result;
  const Nanos interval = frame_interval(fps);

  auto first = frames.wait_next();
  if (!first) return result;
  QueuedFrame current = std::move(*first);
  bool current_written = false;
  Instant deadline = clock.now();
  std::uint64_t repeats = 0;

  std::vector<Instant> zeros; // per frame taken: its render time less its place in the video
  zeros.reserve(kVideoZeroFrames);
  const auto write_current = [&]() -> Status {
    if (current.pixels.empty()) return {};
    const Nanos place = interval * static_cast<std::int64_t>(result.frames_written) + result.time_dropped;
    auto written = sink.write(current.pixels);
    if (written) {
      if (!result.first_rendered_at) result.first_rendered_at = current.rendered_at;
      // Only a frame's first write counts, so repeats, whose render time no longer matches their
      // place, leave the median alone.
      if (!current_written && zeros.size() < kVideoZeroFrames) {
        zeros.push_back(current.rendered_at - place);
        // The median is taken on a copy so that zeros keeps its order; with an even count it is
        // the upper middle, index 2 of 4.
        std::vector<Instant> sorted = zeros;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        result.video_zero = *middle;
      }
      current_written = true;
      ++result.frames_written;
      if (progress) progress->frame_written(result);
    }
    return written;
  };

  for (;;) {
    bool took = false;
    bool closed = false;
    for (;;) {
      // Drains every waiting frame and keeps only the newest, so a writer that fell behind skips
      // stale frames.
      auto taken = frames.try_take();
      if (taken.poll == FrameReceiver::Poll::Empty) break;
      if (taken.poll == FrameReceiver::Poll::Closed) {
        closed = true;
        break;
      }
      current = std::move(taken.frame);
      current_written = false;
      took = true;
    }

    // On close the last frame is written once more, or for the first time if the drain just took
    // it, without counting as a repeat.
    if (closed) {
      if (auto last = write_current(); !last) {
        result.repeat_count = std::unexpected(Error(kLastFrameWriteFailed).with_cause(last.error()));
        return result;
      }
      result.repeat_count = repeats;
      return result;
    }

    const bool repeat = !took && current_written;
    if (auto written = write_current(); !written) {
      result.repeat_count = std::unexpected(Error(kFrameWriteFailed).with_cause(written.error()));
      return result;
    }
    if (repeat) ++repeats;

    deadline += interval;
    const Instant now = clock.now();
    // Example at 60 fps: waking 5 ms past the deadline adds 5 ms to time_dropped, and the next
    // deadline falls 16.7 ms from now.
    if (now >= deadline) {
      result.time_dropped += now - deadline;
      deadline = now;
    } else {
      clock.sleep_until(deadline);
    }
  }
}

} // namespace morvelle
