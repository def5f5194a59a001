/*
 * Supplies the fixtures the shader tests share: one GPU harness, the decoded program logo, the
 * program's reference orbit, and hash values read back from probe entry points so that the CPU
 * ports use the GPU's own rounding. Each probe returns four floats per input. gpu_seed_hashes and
 * gpu_column_hashes store those floats in a map keyed by (base or column, offset or factor), and
 * the callable they return owns that map. GpuHashTable records the inputs it misses during a port
 * run. Each resolve call then evaluates the misses with one probe call per hash kind.
 */
#include "shader_fixture.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include <stb/stb_image.h>

#include "matrix_reference.hpp"
#include "renderer/reference_orbit.hpp"

namespace morvelle::embedded {
extern const std::span<const unsigned char> kLogoPng;
} // namespace morvelle::embedded

namespace morvelle::test {

// The harness is created on the first call only; if creation fails, the static stays null and
// every call throws.
GpuHarness& shared_gpu() {
  static std::unique_ptr<GpuHarness> gpu = GpuHarness::create();
  if (!gpu) throw std::runtime_error("no GPU device");
  return *gpu;
}

const Rgba8Image& program_logo() {
  // Decoding forces four channels, so the copied buffer always holds width * height * 4 bytes,
  // whatever the PNG stores. The stb buffer is freed after the copy.
  static const Rgba8Image logo = [] {
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(embedded::kLogoPng.data(), static_cast<int>(embedded::kLogoPng.size()),
                                            &width, &height, &channels, 4);
    if (!pixels) throw std::runtime_error("cannot decode the logo");
    Rgba8Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                     std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)};
    stbi_image_free(pixels);
    return image;
  }();
  return logo;
}

// The orbit is computed for the scene that fractal_num, trip_scene and trip_time select, and its
// bytes are handed to the harness.
void use_program_orbit(GpuHarness& gpu, const FrameUniforms& u) {
  gpu.set_reference_orbit(compute_reference_orbit(fractal_scene(u.fractal_num, u.trip_scene, u.trip_time)).bytes());
}

std::string with_probes(std::string_view shader, std::string_view probes) {
  std::string text(shader);
  text += GpuHarness::kProbePrelude;
  text += probes;
  return text;
}

// Each base goes in x of its own input, and outputs 0, 1 and 2 become the hashes for offsets 1, 7
// and 19. For example, bases {4, 1} yield keys (4,1), (4,7), (4,19), (1,1), (1,7) and (1,19).
// Looking up any other pair throws std::out_of_range from map::at.
reference::Hash2 gpu_seed_hashes(GpuHarness& gpu, const std::string& probe_shader, std::vector<float> bases) {
  std::vector<std::array<float, 4>> inputs;
  for (float base : bases)
    inputs.push_back({base, 0.0f, 0.0f, 0.0f});
  const auto out = gpu.probe(probe_shader, "probe_seeds", FrameUniforms{}, inputs);
  if (out.size() != inputs.size()) throw std::runtime_error("seed probe failed: " + gpu.first_error());
  // The shared_ptr keeps the map alive inside the returned callable, and copies of that callable
  // share it.
  auto values = std::make_shared<std::map<std::pair<float, float>, float>>();
  for (std::size_t i = 0; i < bases.size(); ++i) {
    (*values)[{bases[i], 1.0f}] = out[i][0];
    (*values)[{bases[i], 7.0f}] = out[i][1];
    (*values)[{bases[i], 19.0f}] = out[i][2];
  }
  return [values](float base, float offset) { return values->at({base, offset}); };
}

reference::Hash2 gpu_column_hashes(GpuHarness& gpu, const std::string& probe_shader, int count) {
  // Inputs sit a quarter column in, as the image's own floor() of the pixel position does.
  std::vector<std::array<float, 4>> inputs;
  for (int col = 0; col < count; ++col)
    inputs.push_back({static_cast<float>(col) + 0.25f, 0.0f, 0.0f, 0.0f});
  const auto a = gpu.probe(probe_shader, "probe_column_a", FrameUniforms{}, inputs);
  const auto b = gpu.probe(probe_shader, "probe_column_b", FrameUniforms{}, inputs);
  if (a.size() != inputs.size() || b.size() != inputs.size())
    throw std::runtime_error("column probe failed: " + gpu.first_error());
  // Probe A's four outputs pair with these factors in order, and probe B's three outputs pair with
  // the second set.
  constexpr float kFactorsA[4] = {0.571f, 0.773f, 0.911f, 0.137f};
  constexpr float kFactorsB[3] = {0.291f, 0.411f, 0.713f};
  auto values = std::make_shared<std::map<std::pair<float, float>, float>>();
  for (int col = 0; col < count; ++col) {
    // The key is the column centre col + 0.5, even though the probe input was col + 0.25. Column
    // 3, for example, is looked up as (3.5, 0.571) through (3.5, 0.713).
    const float cid = static_cast<float>(col) + 0.5f;
    for (int k = 0; k < 4; ++k)
      (*values)[{cid, kFactorsA[k]}] = a[col][k];
    for (int k = 0; k < 3; ++k)
      (*values)[{cid, kFactorsB[k]}] = b[col][k];
  }
  return [values](float cid, float factor) { return values->at({cid, factor}); };
}

// Each CPU channel is encoded to 8-bit sRGB before it is compared, and alpha is ignored. For
// example, a GPU pixel of (100, 50, 20) against a CPU encoding of (101, 52, 20) gives 2, which
// kLevelTolerance still accepts.
int level_difference(const std::uint8_t* gpu_rgba, const reference::Rgb& cpu) {
  const int r = std::abs(int{reference::srgb8(cpu.r)} - int{gpu_rgba[0]});
  const int g = std::abs(int{reference::srgb8(cpu.g)} - int{gpu_rgba[1]});
  const int b = std::abs(int{reference::srgb8(cpu.b)} - int{gpu_rgba[2]});
  return std::max({r, g, b});
}

GpuHashTable::GpuHashTable(GpuHarness& gpu, std::string probe_shader, bool with_h2)
    : gpu_(gpu), probe_shader_(std::move(probe_shader)), with_h2_(with_h2) {}

float GpuHashTable::lookup(int kind, float x, float y) {
  // Keys are the exact bit patterns, so 0.0f and -0.0f are separate entries.
  const Key key{std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y)};
  if (auto found = known_[kind].find(key); found != known_[kind].end()) return found->second;
  // emplace keeps the first record for a key, so repeated misses are stored once. The miss is
  // answered with the CPU hash so the current port run can finish.
  missing_[kind].emplace(key, std::pair{x, y});
  return kind == 0 ? reference::h1(x) : reference::h2(x, y);
}

reference::Hash1 GpuHashTable::h1() {
  // The callable captures this, so it must not be used after the table is destroyed.
  return [this](float n) { return lookup(0, n, 0.0f); };
}

reference::Hash2 GpuHashTable::h2() {
  return [this](float x, float y) { return lookup(1, x, y); };
}

// Kind 0 is h1 and kind 1 is h2. For each kind, the first output component becomes the known value
// and the misses are cleared, so the next port run finds them.
bool GpuHashTable::resolve() {
  bool any = false;
  for (int kind = 0; kind < 2; ++kind) {
    if (missing_[kind].empty()) continue;
    if (kind == 1 && !with_h2_) throw std::logic_error("h2 used without a probe");
    any = true;
    std::vector<Key> keys;
    std::vector<std::array<float, 4>> inputs;
    for (const auto& [key, value] : missing_[kind]) {
      keys.push_back(key);
      inputs.push_back({value.first, value.second, 0.0f, 0.0f});
    }
    const auto results = gpu_.probe(probe_shader_, kind == 0 ? "probe_h1" : "probe_h2", FrameUniforms{}, inputs);
    if (results.size() != inputs.size()) throw std::runtime_error("hash probe failed: " + gpu_.first_error());
    for (std::size_t i = 0; i < keys.size(); ++i)
      known_[kind][keys[i]] = results[i][0];
    missing_[kind].clear();
  }
  return any;
}

} // namespace morvelle::test
