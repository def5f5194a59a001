#pragma once

#include <array>

#include "core/catalogue.hpp"

namespace morvelle {

// The blit shader's `BlitUniforms`: where the offscreen image lands in the window, in clip space
// (min_x, min_y, max_x, max_y), y growing upward.
struct BlitUniforms {
  std::array<float, 4> viewport{-1.0f, -1.0f, 1.0f, 1.0f};
  bool operator==(const BlitUniforms&) const = default;
};
static_assert(sizeof(BlitUniforms) == 16);

// The largest centred rectangle of the render size's aspect inside the window; zero sizes count as 1.
BlitUniforms letterbox_rect(PixelSize window, PixelSize render);

} // namespace morvelle
