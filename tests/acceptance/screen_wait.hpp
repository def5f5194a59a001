#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/catalogue.hpp"
#include "gui_places.hpp"
#include "program_driver.hpp"
#include "renderer/logo_texture.hpp"

namespace morvelle::test {

// Polls screenshots of the program's window until one of `size` satisfies `shows`; that one.
std::optional<RgbaImage> wait_for_screen(ProgramDriver& program, const std::filesystem::path& scratch, PixelSize size,
                                         const std::function<bool(const RgbaImage&)>& shows,
                                         std::chrono::milliseconds timeout);

// Clicks the middle of `item`.
bool click(ProgramDriver& program, const TracedItem& item);

// Picks the matrix visual through the menu, as a user does, in a 1280 x 720 window: its frames
// come quickly enough on lavapipe for a recording of a few seconds. Fails the test when a click
// shows nothing new.
void pick_matrix(ProgramDriver& program, const GuiPlaces& places, const std::filesystem::path& scratch,
                 std::chrono::milliseconds click_timeout);

} // namespace morvelle::test
