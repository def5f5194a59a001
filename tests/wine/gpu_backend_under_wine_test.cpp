#include <gtest/gtest.h>

#include "support/child_run.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"
#include "wine_prefix.hpp"

// The back-end setting in the Windows build, where Direct3D 12 is really there: Wine offers its
// own D3D12 adapter (vkd3d on the host's Vulkan) before the Vulkan one. Only the choice of adapter
// is checked: a device on that adapter does not open, since wgpu's D3D12 back end compiles a
// cs_5_1 shader at device creation, a target Wine's shader compiler does not know.
namespace morvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRunTimeout = 120s;

TEST(GpuBackendUnderWine, TheSettingPicksTheBackEnd) {
  const fs::path build = test::windows_build_dir();
  const fs::path dist = build / "dist" / "Morvelle";
  ASSERT_TRUE(fs::exists(dist / "wgpu_native.dll")) << dist << ": run tools/package-windows.sh first";
  test::TempDir dir;
  for (const fs::path& file : {build / "morvelle-gpu-info.exe", dist / "wgpu_native.dll", dist / "vcruntime140.dll",
                               build / "test-fixtures" / "bcryptprimitives.dll"})
    fs::copy_file(file, dir / file.filename());

  test::WinePrefix prefix;
  ASSERT_TRUE(prefix.ok()) << prefix.failure();
  test::XServer x_server(640, 480);
  ASSERT_TRUE(x_server.ok());
  test::EnvChanges env = prefix.env();
  // Direct3D 12 on, unlike in the other runs.
  std::string overrides = *env["WINEDLLOVERRIDES"];
  const std::string d3d12_off = ",d3d12,d3d12core";
  const auto at = overrides.find(d3d12_off);
  ASSERT_NE(at, std::string::npos) << overrides;
  env["WINEDLLOVERRIDES"] = overrides.erase(at, d3d12_off.size());

  const struct {
    std::optional<std::string> setting;
    const char* adapter;
  } cases[] = {
      {std::nullopt, ", Direct3D 12)"}, // what a PC with both may pick
      {"vulkan", "(CPU, Vulkan)"},      // llvmpipe through Wine's Vulkan
      {"dx12", ", Direct3D 12)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    env["MORVELLE_GPU_BACKEND"] = c.setting;
    const test::ChildResult info =
        test::run_child("wine", {(dir / "morvelle-gpu-info.exe").string()}, env, kRunTimeout);
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find(c.adapter), std::string::npos) << info.out;
  }
  EXPECT_TRUE(prefix.wait_until_idle(kRunTimeout));
}

} // namespace
} // namespace morvelle
