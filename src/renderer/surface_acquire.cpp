/*
 * Maps the surface's texture-acquire status to the renderer's next action, and to a short text for
 * error messages.
 */
#include "renderer/surface_acquire.hpp"

#include <webgpu/wgpu.h>

namespace morvelle {

AcquireAction acquire_action(WGPUSurfaceGetCurrentTextureStatus status) {
  // Cast to int so that statuses outside the listed cases still reach the default branch, which
  // turns them, like Error, into a failure.
  switch (static_cast<int>(status)) {
  case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
  case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal: return AcquireAction::Render;
  case WGPUSurfaceGetCurrentTextureStatus_Timeout:
  // An occluded window has no image for now, like a time-out; the surface itself is fine.
  case WGPUSurfaceGetCurrentTextureStatus_Occluded: return AcquireAction::Skip;
  // An outdated or lost surface must be configured again before it hands out textures, so the
  // frame is skipped and the caller reconfigures.
  case WGPUSurfaceGetCurrentTextureStatus_Outdated:
  case WGPUSurfaceGetCurrentTextureStatus_Lost: return AcquireAction::ReconfigureAndSkip;
  default: return AcquireAction::Fail;
  }
}

std::string acquire_status_text(WGPUSurfaceGetCurrentTextureStatus status) {
  switch (static_cast<int>(status)) {
  case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal: return "success";
  case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal: return "suboptimal";
  case WGPUSurfaceGetCurrentTextureStatus_Timeout: return "timeout";
  case WGPUSurfaceGetCurrentTextureStatus_Outdated: return "outdated";
  case WGPUSurfaceGetCurrentTextureStatus_Lost: return "lost";
  case WGPUSurfaceGetCurrentTextureStatus_Occluded: return "occluded";
  case WGPUSurfaceGetCurrentTextureStatus_Error: return "error";
  // Unknown values keep their number: a status of 99 reads "onbekende status 99".
  default: return "onbekende status " + std::to_string(static_cast<int>(status));
  }
}

} // namespace morvelle
