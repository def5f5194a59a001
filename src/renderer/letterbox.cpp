/*
 * Fits the render size's aspect into the window as a centred clip-space rectangle that spans the
 * full width or the full height.
 */
#include "renderer/letterbox.hpp"

#include <algorithm>
#include <cstdint>

namespace morvelle {

BlitUniforms letterbox_rect(PixelSize window, PixelSize render) {
  // Clamping to 1 keeps a zero width or height from dividing by zero.
  const float window_aspect = static_cast<float>(std::max<std::uint32_t>(window.width, 1)) /
                              static_cast<float>(std::max<std::uint32_t>(window.height, 1));
  const float content_aspect = static_cast<float>(std::max<std::uint32_t>(render.width, 1)) /
                               static_cast<float>(std::max<std::uint32_t>(render.height, 1));
  // A 1920x1080 render in a 1000x1000 window: 1.78 > 1, so s = 1 / 1.78 ≈ 0.56 and the image spans
  // y from -0.56 to 0.56.
  if (content_aspect > window_aspect) {
    const float s = window_aspect / content_aspect;
    return BlitUniforms{{-1.0f, -s, 1.0f, s}}; // bars above and below
  }
  const float s = content_aspect / window_aspect;
  return BlitUniforms{{-s, -1.0f, s, 1.0f}}; // bars left and right
}

} // namespace morvelle
