#pragma once

#include "common/error.hpp"
#include "renderer/gpu_handle.hpp"

namespace morvelle {

// A GPU instance with only the Vulkan and Direct3D 12 back ends enabled.
InstanceHandle create_gpu_instance();

// Requests a high-performance adapter (no forced fallback) that can present to `surface` when one
// is given. Blocks until the request has finished.
Result<AdapterHandle> request_gpu_adapter(WGPUInstance instance, WGPUSurface surface);

// The logical device "Morvelle Device" with default limits and no optional features, and its
// queue. Device loss and uncaptured GPU errors are printed to standard error.
class GpuContext {
public:
  // Blocks until the request has finished.
  static Result<GpuContext> open(WGPUInstance instance, WGPUAdapter adapter);
  // A device without a window: instance, adapter and device in one go (tools and tests).
  static Result<GpuContext> open_headless();

  WGPUDevice device() const { return device_.get(); }
  WGPUQueue queue() const { return queue_.get(); }

  // Lets the GPU interface run the callbacks of finished work; `wait` blocks until the queue is
  // idle (never from the frame loop).
  void poll(bool wait) const;

private:
  DeviceHandle device_;
  QueueHandle queue_;
};

} // namespace morvelle
