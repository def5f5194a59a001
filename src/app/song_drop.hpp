#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/key_bindings.hpp"
#include "app/outcome_texts.hpp"
#include "common/error.hpp"
#include "render/song_render.hpp"

namespace morvelle {

// What the window does with files dropped on it.
enum class DropAnswer {
  Render,           // the first file is rendered
  AlreadyRendering, // one render at a time
  Recording,        // a live recording is left alone
  Nothing,          // no files came with the drop
};
DropAnswer answer_drop(bool rendering, bool recording, std::size_t files);

// Whether a key's command may act while a song is being rendered: nothing that would start a
// recording or change the size the render was started with.
bool allowed_while_rendering(KeyCommand command);

// Why the record and resolution buttons are greyed while a song is being rendered.
inline constexpr const char* kRenderLockHint = "Niet beschikbaar zolang een nummer gerenderd wordt (Esc breekt af)";
inline constexpr const char* kRenderCancelled = "Render afgebroken";

// "Renderen: <song> <n> %, nog ~<m> min"; without the time left until the rate is known.
std::string render_progress_notice(std::string_view song, const RenderProgress& progress, double seconds_so_far);

// "Render stoppen...", shown from the moment a render is asked to stop until it has cleaned up;
// past kSlowStopSeconds it also says what it waits for.
inline constexpr double kSlowStopSeconds = 3.0;
std::string render_stopping_notice(double seconds_since_cancel);

// The notice for a drop that is not rendered; empty for one that is.
std::string refused_drop_notice(DropAnswer answer, std::string_view song);
// The notice for a drop of several files, of which only the first is rendered.
std::string several_dropped_notice(std::size_t files, std::string_view song);

// How the end of a render is told, as a recording's end is.
OutcomeTexts render_saved_texts(const std::filesystem::path& output);
OutcomeTexts render_failed_texts(const Error& error);
OutcomeTexts render_cancelled_texts();

} // namespace morvelle
