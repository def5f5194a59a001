#pragma once

#include <memory>

#include "common/error.hpp"
#include "renderer/gpu_error_latch.hpp"
#include "renderer/gpu_handle.hpp"

namespace morvelle {

// A GPU instance with only the Vulkan and Direct3D 12 back ends enabled, or the one that
// MORVELLE_GPU_BACKEND names; an unknown name there is an error.
Result<InstanceHandle> create_gpu_instance();

// Requests a high-performance adapter (no forced fallback) that can present to `surface` when one
// is given. Blocks until the request has finished.
Result<AdapterHandle> request_gpu_adapter(WGPUInstance instance, WGPUSurface surface);

// The logical device "Morvelle Device" with default limits (but the adapter's largest 2D
// texture) and no optional features, and its
// queue. Device loss and GPU errors that nothing caught are kept in its latch for the owner to
// report; everything made on the device must be released before the context.
class GpuContext {
public:
  // Blocks until the request has finished.
  static Result<GpuContext> open(WGPUInstance instance, WGPUAdapter adapter);
  // A device without a window: instance, adapter and device in one go (tools and tests).
  static Result<GpuContext> open_headless();

  WGPUDevice device() const { return device_.get(); }
  WGPUQueue queue() const { return queue_.get(); }
  // What the device reported; its callbacks write here from any thread.
  GpuErrorLatch& faults() const { return *faults_; }

  // Finishes the encoder and submits its commands, unless the device reported an error since its
  // error count was `errors_before`: the commands are then invalid, and the GPU interface ends the
  // process on an invalid submission. Returns whether it submitted.
  bool submit_unless_failed(WGPUCommandEncoder encoder, std::uint64_t errors_before) const;

  // Lets the GPU interface run the callbacks of finished work; `wait` blocks until the queue is
  // idle (never from the frame loop).
  void poll(bool wait) const;

private:
  // On the heap so the callbacks' pointer survives moves; declared first so it outlives the
  // device, whose release still reports a loss.
  std::unique_ptr<GpuErrorLatch> faults_;
  DeviceHandle device_;
  QueueHandle queue_;
};

} // namespace morvelle
