#pragma once

#include <optional>

#include "renderer/fractal_scene.hpp"
#include "renderer/gpu_handle.hpp"

namespace morvelle {

// Group 2 of the fractal pipeline: the reference orbit of the scene being shown, a uniform buffer.
// Event-loop thread only.
class ReferenceOrbitBinding {
public:
  static ReferenceOrbitBinding create(WGPUDevice device);

  WGPUBindGroupLayout layout() const { return layout_.get(); }
  WGPUBindGroup bind_group() const { return bind_group_.get(); }

  // Once per frame, before the frame is submitted: computes and uploads the orbit when the frame
  // shows another fractal scene than the last one (tens of microseconds: at most 950 iterations in
  // double precision and a 15 KB queue write), otherwise does nothing.
  void show(WGPUQueue queue, FractalScene scene);

private:
  BufferHandle buffer_;
  BindGroupLayoutHandle layout_;
  BindGroupHandle bind_group_;
  std::optional<FractalScene> uploaded_;
};

} // namespace morvelle
