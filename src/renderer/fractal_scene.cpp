/*
 * Repeats on the CPU the fractal shader's choice of which visual and which scene a frame shows, so
 * the CPU can know the view at full double precision. fractal_scene turns the uniform values into
 * a visual and a table row, using the shader's own float-to-integer rules. For Three, the row also
 * steps forward once every kThreeScenePeriod seconds of trip time. scene_centre and max_iterations
 * then look up that choice in per-visual tables.
 */
#include "renderer/fractal_scene.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace morvelle {

namespace {

using Centres = std::array<std::complex<double>, kSceneRows>;

constexpr Centres kCentresOne{{{-0.7436438870, 0.1318259042},
                               {-0.7269, 0.1889},
                               {-0.16, 1.0405},
                               {-0.77568377, 0.13646737},
                               {-1.25066, 0.02012},
                               {-0.749580, 0.054640},
                               {-1.7693831, 0.0042368},
                               {-0.0735, 0.6505}}};
constexpr Centres kCentresTwo{{{-0.748780, 0.065053},
                               {-0.745400, 0.113010},
                               {-0.735730, 0.188270},
                               {-0.750010, 0.000010},
                               {-1.752880, 0.002850},
                               {0.300050, 0.000010},
                               {-0.122800, 0.744900},
                               {-0.747010, 0.093200}}};
constexpr Centres kCentresThree{{{-0.7436438870, 0.1318259042},
                                 {-0.748780, 0.065053},
                                 {-0.7269, 0.1889},
                                 {-0.77568377, 0.13646737},
                                 {-0.745400, 0.113010},
                                 {-0.749580, 0.054640},
                                 {-0.735730, 0.188270},
                                 {-0.0735, 0.6505}}};

constexpr float kTwoFrom = 1.5f;
constexpr float kThreeFrom = 2.5f;
constexpr int kIterationsOne = 420;
constexpr int kIterationsTwo = 680;
constexpr int kIterationsThree = 950;

// The shader's float-to-integer conversions: toward zero, saturating at the type's range.
std::int32_t to_i32(float x) {
  // NaN becomes 0, and values beyond the int32 range saturate at its ends instead of being
  // undefined.
  if (std::isnan(x)) return 0;
  if (x <= static_cast<float>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (x >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(x);
}

std::uint32_t to_u32(float x) {
  // Negative values, and NaN, become 0; anything past the top saturates at the uint32 maximum.
  if (std::isnan(x) || x <= 0.0f) return 0;
  if (x >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}

std::uint32_t table_row(std::int32_t s) {
  constexpr auto rows = static_cast<std::int32_t>(kSceneRows);
  // Always gives a row from 0 to 7, even for negative input: -3 gives (-3 + 8) % 8 = 5, and 10
  // gives 2.
  return static_cast<std::uint32_t>(((s % rows) + rows) % rows);
}

} // namespace

FractalScene fractal_scene(float fractal_num, float trip_scene, float trip_time) {
  const std::int32_t scene = to_i32(trip_scene);
  // Two and a half or more picks Three, one and a half up to that picks Two, and anything lower
  // picks One. So 2.0 gives Two.
  if (fractal_num >= kThreeFrom) {
    // Integer wrap-around as on the GPU; the remainder keeps the dividend's sign.
    const auto cycle = static_cast<std::int32_t>(to_u32(trip_time / kThreeScenePeriod));
    // The sum is taken in unsigned arithmetic so an overflow wraps instead of being undefined.
    // Scene 3 plus cycle 2 gives 5.
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(scene) + static_cast<std::uint32_t>(cycle));
    // A wrapped sum can be negative, which leaves a negative remainder; table_row then brings it
    // back into 0 to 7.
    return FractalScene{3, table_row(sum % static_cast<std::int32_t>(kSceneRows))};
  }
  return FractalScene{fractal_num >= kTwoFrom ? 2u : 1u, table_row(scene)};
}

std::complex<double> scene_centre(FractalScene scene) {
  // Any visual other than 2 or 3 reads table One.
  const Centres& table = scene.visual == 3 ? kCentresThree : scene.visual == 2 ? kCentresTwo : kCentresOne;
  // The row is reduced again, so a row of 8 or more built elsewhere still indexes inside the
  // table.
  return table[scene.row % kSceneRows];
}

int max_iterations(std::uint32_t visual) {
  // As with the centres, any visual other than 2 or 3 gets One's count.
  return visual == 3 ? kIterationsThree : visual == 2 ? kIterationsTwo : kIterationsOne;
}

} // namespace morvelle
