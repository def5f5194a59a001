#pragma once

#include <string>

#include <webgpu/webgpu.h>

namespace morvelle {

// What a frame does with the outcome of acquiring the next surface image.
enum class AcquireAction {
  Render,             // an image (also a suboptimal one)
  Skip,               // nothing to draw into this time; try again next frame
  ReconfigureAndSkip, // the surface must be configured again first
  Fail,               // "surface frame ophalen mislukt"
};

AcquireAction acquire_action(WGPUSurfaceGetCurrentTextureStatus status);

// The acquire status in words, as the cause of a failed acquire.
std::string acquire_status_text(WGPUSurfaceGetCurrentTextureStatus status);

} // namespace morvelle
