/*
 * Reduces the figures for each click to distributions and prints them. summarise takes the
 * pipeline steps from the live clicks and takes the offset and alignments from the clicks in the
 * file, each through spread. format_report turns each distribution into a line in milliseconds,
 * and median_within checks only the median of the offset.
 */
#include "sync_report.hpp"

#include <cstdio>
#include <vector>

namespace morvelle::synctest {

namespace {

// Clicks that lack the chosen figure are skipped, so n can differ from line to line. If no click
// has the figure, the result is none.
template <typename Field> std::optional<Distribution> spread(const std::vector<ClickFigures>& clicks, Field field) {
  std::vector<double> values;
  for (const ClickFigures& c : clicks)
    if (const std::optional<double> v = field(c)) values.push_back(*v);
  return distribution(std::move(values));
}

std::string line(const char* name, const std::optional<Distribution>& d) {
  char text[200];
  if (!d) {
    // %-22s pads the name to 22 columns, so the numbers line up.
    std::snprintf(text, sizeof(text), "%-22s n=0\n", name);
  } else {
    // Figures are stored in seconds and printed in milliseconds; 0.0123 prints as 12.3.
    std::snprintf(text, sizeof(text), "%-22s n=%zu min=%.1f median=%.1f p95=%.1f max=%.1f\n", name, d->count,
                  d->min * 1e3, d->median * 1e3, d->p95 * 1e3, d->max * 1e3);
  }
  return text;
}

} // namespace

SyncReport summarise(const ClickBreakdown& clicks) {
  SyncReport r;
  r.clicks_in_file = clicks.file.size();
  for (const ClickFigures& c : clicks.file)
    if (c.offset) ++r.answered;
  r.offset = spread(clicks.file, [](const ClickFigures& c) { return c.offset; });
  r.capture = spread(clicks.live, [](const ClickFigures& c) { return c.capture; });
  r.analysis = spread(clicks.live, [](const ClickFigures& c) { return c.analysis; });
  r.draw = spread(clicks.live, [](const ClickFigures& c) { return c.draw; });
  r.readback = spread(clicks.live, [](const ClickFigures& c) { return c.readback; });
  r.audio_alignment = spread(clicks.file, [](const ClickFigures& c) { return c.audio_alignment; });
  r.video_alignment = spread(clicks.file, [](const ClickFigures& c) { return c.video_alignment; });
  // Only clicks that have both shares count; 0.010 + 0.003 gives 0.013.
  r.file_alignment = spread(clicks.file, [](const ClickFigures& c) -> std::optional<double> {
    if (!c.audio_alignment || !c.video_alignment) return std::nullopt;
    return *c.audio_alignment + *c.video_alignment;
  });
  return r;
}

std::string format_report(const SyncReport& r) {
  std::string text = "clicks_in_file=" + std::to_string(r.clicks_in_file) + " answered=" + std::to_string(r.answered) +
                     " (milliseconds below)\n";
  text += line("offset_ms", r.offset);
  text += line("capture_ms", r.capture);
  text += line("analysis_ms", r.analysis);
  text += line("draw_ms", r.draw);
  text += line("readback_ms", r.readback);
  text += line("audio_alignment_ms", r.audio_alignment);
  text += line("video_alignment_ms", r.video_alignment);
  text += line("file_alignment_ms", r.file_alignment);
  return text;
}

bool median_within(const SyncReport& report, double min_seconds, double max_seconds) {
  // Both ends of the range are inclusive. With no offset distribution, the result is false.
  return report.offset && report.offset->median >= min_seconds && report.offset->median <= max_seconds;
}

} // namespace morvelle::synctest
