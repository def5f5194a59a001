/*
 * Turns the timestamps a sync test logged into per-click figures. follow_clicks pairs each played
 * click with a beat trigger by binary search over the sorted triggers. It then walks each paired
 * click on to the first frame over the beat threshold and to that frame's read-back. break_down
 * converts paths into step durations and matches each click of the final file to the path whose
 * arrival lies nearest its sound.
 */
#include "click_timing.hpp"

#include <algorithm>
#include <cmath>

namespace morvelle::synctest {

namespace {

double seconds(Nanos d) { return static_cast<double>(d.count()) / 1e9; }

// Absent when either end is missing, so a step is only measured where the click got that far.
std::optional<double> between(const std::optional<Instant>& from, const std::optional<Instant>& to) {
  if (!from || !to) return std::nullopt;
  return seconds(*to - *from);
}

ClickFigures live_figures(const ClickPath& path) {
  ClickFigures f;
  f.capture = between(path.played, path.delivered);
  f.analysis = between(path.delivered, path.seen);
  f.draw = between(path.seen, path.rendered);
  f.readback = between(path.rendered, path.queued);
  return f;
}

} // namespace

std::vector<ClickPath> follow_clicks(std::span<const Instant> played, std::span<const Instant> triggers,
                                     std::span<const FrameLog> frames, std::span<const QueuedLog> queued,
                                     float threshold, CaptureWindow window) {
  std::vector<ClickPath> paths;
  paths.reserve(played.size());
  for (const Instant at : played) {
    ClickPath path;
    path.played = at;
    // First trigger at or after at − lead, kept only if it is no later than at + delay; e.g. lead
    // 10 ms, delay 200 ms, click at 5.000 s: a trigger at 4.995 s is taken, one at 5.250 s is not.
    const auto trigger = std::lower_bound(triggers.begin(), triggers.end(), at - window.lead);
    if (trigger != triggers.end() && *trigger - at <= window.delay) path.delivered = *trigger;
    paths.push_back(path);
  }

  for (std::size_t c = 0; c < paths.size(); ++c) {
    ClickPath& path = paths[c];
    if (!path.delivered) continue;
    // The nearest later click's trigger bounds the frame search, so a frame after it is not
    // credited to this click.
    std::optional<Instant> next_trigger;
    for (std::size_t later = c + 1; later < paths.size() && !next_trigger; ++later)
      next_trigger = paths[later].delivered;
    const auto after = std::lower_bound(frames.begin(), frames.end(), *path.delivered,
                                        [](const FrameLog& f, Instant t) { return f.sampled_at < t; });
    // Linear scan from the first frame sampled at or after the trigger.
    const auto frame = std::find_if(after, frames.end(), [&](const FrameLog& f) { return f.beat >= threshold; });
    if (frame == frames.end() || (next_trigger && frame->sampled_at >= *next_trigger)) continue;
    path.seen = frame->sampled_at;

    const auto next_frame = std::next(frame);
    const auto readback = std::lower_bound(queued.begin(), queued.end(), frame->sampled_at,
                                           [](const QueuedLog& q, Instant t) { return q.rendered_at < t; });
    if (readback == queued.end()) continue;
    // A read-back rendered at or after the next frame's sampling belongs to a later frame, so
    // rendered and queued stay empty.
    if (next_frame != frames.end() && readback->rendered_at >= next_frame->sampled_at) continue;
    path.rendered = readback->rendered_at;
    path.queued = readback->queued_at;
  }
  return paths;
}

ClickBreakdown break_down(std::span<const ClickPath> paths, std::span<const FileClick> file, Instant video_zero,
                          double match_tolerance) {
  ClickBreakdown out;
  for (const ClickPath& path : paths)
    out.live.push_back(live_figures(path));

  for (const FileClick& click : file) {
    ClickFigures f;
    // The offset comes from the file alone and is kept even when no path matches.
    if (click.picture) f.offset = *click.picture - click.sound;
    const ClickPath* match = nullptr;
    // best starts at the tolerance and <= lets a later path win a tie.
    double best = match_tolerance;
    for (const ClickPath& path : paths) {
      if (!path.delivered) continue;
      const double distance = std::abs(seconds(*path.delivered - video_zero) - click.sound);
      if (distance <= best) {
        best = distance;
        match = &path;
      }
    }
    if (match) {
      const ClickFigures live = live_figures(*match);
      f.capture = live.capture;
      f.analysis = live.analysis;
      f.draw = live.draw;
      f.readback = live.readback;
      // Positive when the file places the sound earlier than its arrival after video_zero.
      f.audio_alignment = seconds(*match->delivered - video_zero) - click.sound;
      if (click.picture && match->rendered) f.video_alignment = *click.picture - seconds(*match->rendered - video_zero);
    }
    out.file.push_back(f);
  }
  return out;
}

} // namespace morvelle::synctest
