#pragma once

#include "frame_uniforms.hpp"
#include "reference_math.hpp"

// An independent CPU port of the matrix visual's fragment stage.
namespace morvelle::test::reference {

float h1(float n);
float h2(float x, float y);

struct MatrixHashes {
  Hash1 h1 = reference::h1;
  Hash2 h2 = reference::h2;
  // h1(cid * factor) of the column parameters. A compiler may fold the factor into the hash's own,
  // so on a GPU the value depends on the factor and not only on the product.
  Hash2 column = [](float cid, float factor) { return reference::h1(cid * factor); };
};

float line_segment(Vec2 p, Vec2 a, Vec2 b, float width);
float glyph(Vec2 cell_uv, float id, const MatrixHashes& hashes = {});
float fractal_circuit(Vec2 p, float t, float energy);

// The fragment colour (before the target's sRGB encoding) at `uv` (0,0 bottom-left).
Rgb matrix_fragment(Vec2 uv, const FrameUniforms& u, const MatrixHashes& hashes = {});

} // namespace morvelle::test::reference
