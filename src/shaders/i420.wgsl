// Converts the offscreen image into the planes of a YUV 4:2:0 frame for the video encoder: the
// BT.709 matrix at limited range, applied to the stored (sRGB-encoded) values as video expects.
// The Y plane comes first, then U (Cb) and V (Cr) at half width and half height, all rows tightly
// packed, four bytes to a word, so the read-back is one plain copy. One invocation converts a
// block of 8 x 2 pixels: two words of Y on each of its rows and one word each of U and V, whose
// four samples are each the average of a 2 x 2 block. The width must be a multiple of 8 and the
// height even.

// A view that returns the stored bytes (0..255 as 0..1), not sRGB-decoded values.
@group(0) @binding(0) var image: texture_2d<f32>;
@group(0) @binding(1) var<storage, read_write> planes: array<u32>;

const KR: f32 = 0.2126;
const KB: f32 = 0.0722;
const KG: f32 = 1.0 - KR - KB;
const LUMA_BLACK: f32 = 16.0;
const LUMA_RANGE: f32 = 219.0;
const CHROMA_ZERO: f32 = 128.0;
const CHROMA_RANGE: f32 = 224.0;
const BLOCK_WIDTH: u32 = 8u;
const BLOCK_HEIGHT: u32 = 2u;

fn luma(c: vec3<f32>) -> f32 {
  return dot(c, vec3<f32>(KR, KG, KB));
}

fn level(v: f32) -> u32 {
  return u32(clamp(floor(v + 0.5), 0.0, 255.0));
}

// Four levels as one word, the first in the lowest byte (the first in memory).
fn pack(v: vec4<f32>) -> u32 {
  return level(v.x) | (level(v.y) << 8u) | (level(v.z) << 16u) | (level(v.w) << 24u);
}

@compute @workgroup_size(8, 8)
fn cs_main(@builtin(global_invocation_id) id: vec3<u32>) {
  let size = textureDimensions(image);
  let x0 = id.x * BLOCK_WIDTH;
  let y0 = id.y * BLOCK_HEIGHT;
  if (x0 >= size.x || y0 >= size.y) {
    return;
  }
  let luma_row_words = size.x / 4u;
  var sums: array<vec3<f32>, 4>;
  for (var r = 0u; r < BLOCK_HEIGHT; r++) {
    var ys: array<f32, 8>;
    for (var i = 0u; i < BLOCK_WIDTH; i++) {
      let c = textureLoad(image, vec2<u32>(x0 + i, y0 + r), 0).rgb;
      ys[i] = LUMA_BLACK + LUMA_RANGE * luma(c);
      sums[i / 2u] += c;
    }
    let word = (y0 + r) * luma_row_words + x0 / 4u;
    planes[word] = pack(vec4<f32>(ys[0], ys[1], ys[2], ys[3]));
    planes[word + 1u] = pack(vec4<f32>(ys[4], ys[5], ys[6], ys[7]));
  }

  var u: vec4<f32>;
  var v: vec4<f32>;
  for (var j = 0u; j < 4u; j++) {
    let c = sums[j] * 0.25;
    let y = luma(c);
    u[j] = CHROMA_ZERO + CHROMA_RANGE * (c.b - y) / (2.0 * (1.0 - KB));
    v[j] = CHROMA_ZERO + CHROMA_RANGE * (c.r - y) / (2.0 * (1.0 - KR));
  }
  let luma_words = luma_row_words * size.y;
  let chroma_words = luma_words / 4u;
  // A chroma row is size.x / 2 bytes, so size.x / 8 words; this block's word is the id.x-th.
  let chroma_word = id.y * (size.x / 8u) + id.x;
  planes[luma_words + chroma_word] = pack(u);
  planes[luma_words + chroma_words + chroma_word] = pack(v);
}
