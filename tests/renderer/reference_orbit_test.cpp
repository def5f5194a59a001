#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderer/reference_orbit.hpp"

namespace morvelle {
namespace {

// The reference orbit is only used when its visual and scene are the ones the shader derives
// from the same uniforms, so both must pick alike, also at Three's 200 s steps and for scene
// numbers outside 0..7.
TEST(FractalScene, PickedAsTheShaderPicksIt) {
  const struct {
    float fractal_num, trip_scene, trip_time;
    FractalScene expected;
  } cases[] = {
      {1.0f, 0.0f, 0.0f, {1, 0}},    {0.0f, 3.0f, 10.0f, {1, 3}},   {1.49f, 9.0f, 0.0f, {1, 1}},
      {1.5f, 4.0f, 0.0f, {2, 4}},    {2.0f, -3.0f, 0.0f, {2, 5}},   {2.0f, 6.0f, 900.0f, {2, 6}},
      {2.49f, 2.7f, 0.0f, {2, 2}},   {2.5f, 2.0f, 0.0f, {3, 2}},    {3.0f, 2.0f, 199.9f, {3, 2}},
      {3.0f, 2.0f, 200.0f, {3, 3}},  {3.0f, 7.0f, 200.0f, {3, 0}},  {3.0f, -2.0f, 0.0f, {3, 6}},
      {3.0f, -2.0f, 200.0f, {3, 7}}, {3.0f, 5.0f, 1650.0f, {3, 5}}, {3.0f, -9.0f, 0.0f, {3, 7}},
  };
  for (const auto& c : cases) {
    const FractalScene scene = fractal_scene(c.fractal_num, c.trip_scene, c.trip_time);
    EXPECT_EQ(scene.visual, c.expected.visual) << c.fractal_num << " " << c.trip_scene << " " << c.trip_time;
    EXPECT_EQ(scene.row, c.expected.row) << c.fractal_num << " " << c.trip_scene << " " << c.trip_time;
  }
}

// An orbit holds Z(0) = 0 up to the iteration cap, or stops at the first point beyond the escape
// radius: the shader restarts its pixels from the reference's start where the orbit ends.
TEST(ReferenceOrbit, EndsAtTheCapOrWhereTheCentreEscapes) {
  const struct {
    FractalScene scene;
    bool escapes;
  } cases[] = {{{2, 5}, true}, {{2, 2}, true}, {{1, 0}, false}, {{2, 3}, false}, {{3, 0}, false}};
  for (const auto& c : cases) {
    const ReferenceOrbit orbit = compute_reference_orbit(c.scene);
    const std::string where = "visual " + std::to_string(c.scene.visual) + " row " + std::to_string(c.scene.row);
    ASSERT_GE(orbit.points.size(), 2u) << where;
    EXPECT_EQ(orbit.header.visual, c.scene.visual) << where;
    EXPECT_EQ(orbit.header.scene, c.scene.row) << where;
    EXPECT_EQ(orbit.header.length, orbit.points.size()) << where;
    EXPECT_LE(orbit.points.size(), kMaxOrbitPoints) << where;
    EXPECT_EQ(orbit.points[0].x, 0.0f);
    EXPECT_EQ(orbit.points[0].y, 0.0f);
    const std::complex<double> centre = scene_centre(c.scene);
    EXPECT_EQ(orbit.points[1].x, static_cast<float>(centre.real())) << where;
    EXPECT_EQ(orbit.points[1].y, static_cast<float>(centre.imag())) << where;

    auto norm = [](OrbitPoint p) { return double{p.x} * p.x + double{p.y} * p.y; };
    if (c.escapes) {
      EXPECT_LT(orbit.points.size(), static_cast<std::size_t>(max_iterations(c.scene.visual)) + 1) << where;
      EXPECT_GT(norm(orbit.points.back()), 256.0) << where;
    } else {
      EXPECT_EQ(orbit.points.size(), static_cast<std::size_t>(max_iterations(c.scene.visual)) + 1) << where;
    }
    for (std::size_t n = 0; n + 1 < orbit.points.size(); ++n)
      ASSERT_LE(norm(orbit.points[n]), 256.0) << where << " point " << n;
  }
}

// The shader's uniform block: a 16-byte header, then one 16-byte slot per point with x and y first.
TEST(ReferenceOrbit, BytesHoldTheHeaderThenThePoints) {
  const ReferenceOrbit orbit = compute_reference_orbit({2, 5});
  const auto bytes = orbit.bytes();
  ASSERT_EQ(bytes.size(), 16 + 16 * orbit.points.size());
  std::uint32_t header[4];
  std::memcpy(header, bytes.data(), sizeof header);
  EXPECT_EQ(header[0], 2u);
  EXPECT_EQ(header[1], 5u);
  EXPECT_EQ(header[2], orbit.points.size());
  float last[2];
  std::memcpy(last, bytes.data() + bytes.size() - 16, sizeof last);
  EXPECT_EQ(last[0], orbit.points.back().x);
  EXPECT_EQ(last[1], orbit.points.back().y);
}

} // namespace
} // namespace morvelle
