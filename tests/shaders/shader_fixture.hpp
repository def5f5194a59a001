#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu_harness.hpp"
#include "reference_math.hpp"

namespace morvelle::embedded {
extern const std::string_view k_fractal_wgsl;
extern const std::string_view k_matrix_wgsl;
} // namespace morvelle::embedded

namespace morvelle::test {

// The harness shared by every test of this program: creating a device on lavapipe takes a while.
GpuHarness& shared_gpu();

// The program's logo, decoded.
const Rgba8Image& program_logo();

// Binds the reference orbit the program computes for a fractal frame with these uniforms.
void use_program_orbit(GpuHarness& gpu, const FrameUniforms& u);

// A shader's own text followed by test entry points (`probes`), each reading its input with
// `probe_input(in.position)`.
std::string with_probes(std::string_view shader, std::string_view probes);

// Hash values as the GPU computes them. Lookups of inputs not yet known return the CPU's value and
// are remembered; `resolve` evaluates those on the GPU. Running a CPU port, resolving, and running
// it again until nothing is missing gives the port exactly the GPU's hash values.
class GpuHashTable {
public:
  // `probe_shader` holds entry points `probe_h1` (one float input in x) and, if `with_h2`,
  // `probe_h2` (inputs in x and y), each returning the hash in x.
  GpuHashTable(GpuHarness& gpu, std::string probe_shader, bool with_h2);

  reference::Hash1 h1();
  reference::Hash2 h2();
  // Evaluates the inputs missed since the last call; false when none were missing.
  bool resolve();

private:
  using Key = std::pair<std::uint32_t, std::uint32_t>;
  float lookup(int kind, float x, float y);

  GpuHarness& gpu_;
  std::string probe_shader_;
  bool with_h2_;
  std::map<Key, float> known_[2];
  std::map<Key, std::pair<float, float>> missing_[2];
};

// The fractal's seed hashes hash11(base + 1, + 7, + 19) for the given bases as the GPU computes
// them in the image, read with the `probe_seeds` entry point.
reference::Hash2 gpu_seed_hashes(GpuHarness& gpu, const std::string& probe_shader, std::vector<float> bases);

// The matrix image's column hashes h1(cid * factor) for columns 0..count-1 as the GPU computes
// them in the image, read with the `probe_column_a`/`probe_column_b` entry points.
reference::Hash2 gpu_column_hashes(GpuHarness& gpu, const std::string& probe_shader, int count);

// CPU and GPU round the transcendental functions differently (lavapipe's sin, exp, pow and the
// float-to-sRGB conversion are approximations of a few ulps), which moves a channel by up to a
// level after 8-bit sRGB rounding; 2 levels leaves room for both roundings.
inline constexpr int kLevelTolerance = 2;
// Largest channel difference, in 8-bit levels, between a GPU pixel and a CPU colour.
int level_difference(const std::uint8_t* gpu_rgba, const reference::Rgb& cpu);

// Runs `port` until every hash it needs is the GPU's value.
template <typename Port> void run_with_gpu_hashes(GpuHashTable& table, Port&& port) {
  for (int round = 0; round < 6; ++round) {
    port();
    if (!table.resolve()) return;
  }
  port();
}

} // namespace morvelle::test
