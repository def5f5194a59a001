#pragma once

#include <cstdint>

#include "core/catalogue.hpp"

namespace morvelle {

// The size the window's surface is configured at: the window's size, each side at least 1 and at
// most the device's largest 2D texture (a wider window than that, or full screen across several
// monitors, shows the picture within that part).
PixelSize surface_extent(PixelSize window, std::uint32_t max_dimension);

} // namespace morvelle
