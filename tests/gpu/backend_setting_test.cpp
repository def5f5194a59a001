/*
 * Tests how the back-end setting becomes a wgpu back-end mask, how an adapter is described in one
 * line, and how instance creation, adapter requests and headless context opening follow the
 * setting. The pure functions are checked against tables. The end-to-end checks set the
 * environment variable through a scoped guard that restores the old value afterwards. These checks
 * assume a machine whose only adapter is the software Vulkan one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "renderer/gpu_backend.hpp"
#include "renderer/gpu_context.hpp"

namespace morvelle {
namespace {

TEST(GpuBackendSetting, NamesOneBackEndOrLeavesBoth) {
  const WGPUInstanceBackend both = WGPUInstanceBackend_Vulkan | WGPUInstanceBackend_DX12;
  const struct {
    std::optional<std::string_view> setting;
    std::optional<WGPUInstanceBackend> backends; // none: refused
  } cases[] = {
      {std::nullopt, both},
      {"", both},
      {"vulkan", WGPUInstanceBackend_Vulkan},
      {"Vulkan", WGPUInstanceBackend_Vulkan},
      {"dx12", WGPUInstanceBackend_DX12},
      {"DX12", WGPUInstanceBackend_DX12},
      {"d3d12", std::nullopt},
      {"gl", std::nullopt},
      {"vulkan,dx12", std::nullopt},
  };
  // Unset and empty both keep both back ends; only the two names are accepted, in either case, and
  // anything else, a list included, is refused with the setting quoted.
  for (const auto& c : cases) {
    // An unset setting shows as "(unset)" in the trace, so each failing case can be told apart.
    SCOPED_TRACE(std::string(c.setting.value_or("(unset)")));
    const auto backends = backends_for_setting(c.setting);
    ASSERT_EQ(backends.has_value(), c.backends.has_value());
    if (backends) {
      EXPECT_EQ(*backends, *c.backends);
    } else {
      // Only refused cases reach this branch, and each of them has a setting, so dereferencing
      // c.setting is valid here.
      EXPECT_EQ(backends.error().to_string(),
                "MORVELLE_GPU_BACKEND=" + std::string(*c.setting) + " onbekend (vulkan of dx12)");
    }
  }
}

TEST(GpuBackendSetting, TheAdapterLineNamesDeviceBackEndAndKind) {
  EXPECT_EQ(adapter_line({"llvmpipe (LLVM 15.0.6, 256 bits)", WGPUBackendType_Vulkan, WGPUAdapterType_CPU}),
            "GPU: llvmpipe (LLVM 15.0.6, 256 bits) via Vulkan (CPU)");
  EXPECT_EQ(adapter_line({"NVIDIA GeForce RTX 3060", WGPUBackendType_D3D12, WGPUAdapterType_DiscreteGPU}),
            "GPU: NVIDIA GeForce RTX 3060 via Direct3D 12 (losse GPU)");
  // An empty name, an undefined back end and an unknown adapter kind each fall back to placeholder
  // words.
  EXPECT_EQ(adapter_line({"", WGPUBackendType_Undefined, WGPUAdapterType_Unknown}),
            "GPU: naamloze adapter via onbekende back end (onbekend soort)");
}

// Sets the variable for one test and puts back what was there.
class BackendVariable {
public:
  explicit BackendVariable(const char* value) {
    // Copied before setenv runs, because the pointer getenv returns may no longer be valid after
    // the environment changes.
    if (const char* old = std::getenv(kGpuBackendVariable)) old_ = old;
    ::setenv(kGpuBackendVariable, value, 1);
  }
  ~BackendVariable() {
    // Restores the saved value, or removes the variable if it was unset before.
    if (old_) {
      ::setenv(kGpuBackendVariable, old_->c_str(), 1);
    } else {
      ::unsetenv(kGpuBackendVariable);
    }
  }
  // A copy would run the restore a second time from its own destructor.
  BackendVariable(const BackendVariable&) = delete;
  BackendVariable& operator=(const BackendVariable&) = delete;

private:
  std::optional<std::string> old_;
};

// This machine has only a Vulkan adapter: naming Vulkan finds it, naming Direct3D 12 finds none,
// and a misspelt name stops before any adapter is asked for.
TEST(GpuBackendSetting, TheInstanceOffersOnlyTheNamedBackEnd) {
  {
    BackendVariable setting("vulkan");
    auto instance = create_gpu_instance();
    ASSERT_TRUE(instance) << instance.error().to_string();
    auto adapter = request_gpu_adapter(instance->get(), nullptr);
    ASSERT_TRUE(adapter) << adapter.error().to_string();
    const AdapterSummary summary = summarise_adapter(adapter->get());
    EXPECT_EQ(summary.backend, WGPUBackendType_Vulkan);
    EXPECT_NE(summary.device.find("llvmpipe"), std::string::npos) << summary.device;
  }
  {
    BackendVariable setting("dx12");
    auto gpu = GpuContext::open_headless();
    ASSERT_FALSE(gpu);
    EXPECT_TRUE(gpu.error().to_string().starts_with("geen geschikte GPU adapter gevonden")) << gpu.error().to_string();
  }
  {
    BackendVariable setting("metal");
    // The error is exactly the parse error from backends_for_setting, not an adapter failure.
    auto gpu = GpuContext::open_headless();
    ASSERT_FALSE(gpu);
    EXPECT_EQ(gpu.error().to_string(), "MORVELLE_GPU_BACKEND=metal onbekend (vulkan of dx12)");
  }
}

} // namespace
} // namespace morvelle
