/*
 * Clamps each window side to 1..max_dimension, with a zero limit counting as 1: 0×9000 at 8192
 * gives 1×8192.
 */
#include "renderer/surface_extent.hpp"

#include <algorithm>

namespace morvelle {

PixelSize surface_extent(PixelSize window, std::uint32_t max_dimension) {
  const std::uint32_t limit = std::max<std::uint32_t>(max_dimension, 1);
  return PixelSize{std::clamp<std::uint32_t>(window.width, 1, limit),
                   std::clamp<std::uint32_t>(window.height, 1, limit)};
}

} // namespace morvelle
