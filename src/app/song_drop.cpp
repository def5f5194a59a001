/*
 * Decides what a drop of files on the window does and which keys work during a render, and builds
 * the progress, stop and refusal notices and the end-of-render texts. Empty notices are ignored by
 * the notice board.
 */
#include "app/song_drop.hpp"

#include "common/path_text.hpp"
#include "render/progress_text.hpp"

namespace morvelle {

// Order matters: a drop with no files is Nothing even while rendering, and a running render wins
// over a recording.
DropAnswer answer_drop(bool rendering, bool recording, std::size_t files) {
  if (files == 0) return DropAnswer::Nothing;
  if (rendering) return DropAnswer::AlreadyRendering;
  if (recording) return DropAnswer::Recording;
  return DropAnswer::Render;
}

// Escape stays available, so a render can be cancelled, and so does Fullscreen; Record,
// NextResolution and Portrait are refused.
bool allowed_while_rendering(KeyCommand command) {
  switch (command) {
  case KeyCommand::Escape:
  case KeyCommand::Fullscreen: return true;
  case KeyCommand::Record:
  case KeyCommand::NextResolution:
  case KeyCommand::Portrait: return false;
  }
  // Reached only for a value outside the enum's named ones.
  return false;
}

// A zero total is given 0 % here, so progress_percent is never called with a zero total.
std::string render_progress_notice(std::string_view song, const RenderProgress& progress, double seconds_so_far) {
  // Until the song is decoded its length is unknown: nothing is done yet.
  const std::uint32_t percent =
      progress.frames_total == 0 ? 0 : progress_percent(progress.frames_done, progress.frames_total);
  std::string text = "Renderen: " + std::string(song) + " " + std::to_string(percent) + " %";
  // The time left is appended only when time_left_text returns one.
  if (const auto left = time_left_text(progress.frames_done, progress.frames_total, seconds_so_far))
    text += ", " + *left;
  return text;
}

std::string render_stopping_notice(double seconds_since_cancel) {
  std::string text = "Render stoppen\u2026";
  // The cast drops the fraction, so 4.7 seconds after the cancel reads "4 s".
  if (seconds_since_cancel >= kSlowStopSeconds)
    text += " (" + std::to_string(static_cast<long long>(seconds_since_cancel)) +
            " s: de GPU maakt het lopende werk eerst af)";
  return text;
}

std::string refused_drop_notice(DropAnswer answer, std::string_view song) {
  switch (answer) {
  case DropAnswer::AlreadyRendering: return "Er wordt al een nummer gerenderd, " + std::string(song) + " niet gestart";
  case DropAnswer::Recording: return "Tijdens een opname wordt niet gerenderd, " + std::string(song) + " niet gestart";
  // Rendered drops and empty drops have nothing to refuse.
  case DropAnswer::Render:
  case DropAnswer::Nothing: return {};
  }
  return {};
}

std::string several_dropped_notice(std::size_t files, std::string_view song) {
  return std::to_string(files) + " bestanden losgelaten, alleen het eerste wordt gerenderd: " + std::string(song);
}

// The console line names the full output path, the notice only its file name.
OutcomeTexts render_saved_texts(const std::filesystem::path& output) {
  return {"Render opgeslagen: " + path_utf8(output), false, "Render opgeslagen: " + path_utf8(output.filename())};
}

// The error's own text serves as both the line and the notice, on standard error.
OutcomeTexts render_failed_texts(const Error& error) {
  const std::string text = error.to_string();
  return {text, true, text};
}

// A cancelled render is told on standard error, like a failure.
OutcomeTexts render_cancelled_texts() { return {kRenderCancelled, true, kRenderCancelled}; }

} // namespace morvelle
