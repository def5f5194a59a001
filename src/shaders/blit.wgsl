// Copies the offscreen image into the letterbox rectangle of the window; black outside it. The
// image is sRGB and sampling decodes it; a window format that stores values as they are gets them
// encoded again here, one that encodes by itself gets them linear: the window holds the image's
// own bytes either way.

// Set for a window format that stores values as they are.
override encode_srgb: bool = false;

struct BlitUniforms {
  viewport: vec4<f32>, // min_x, min_y, max_x, max_y in clip space, y up
};

@group(0) @binding(0) var src_texture: texture_2d<f32>;
@group(0) @binding(1) var src_sampler: sampler;
@group(0) @binding(2) var<uniform> bu: BlitUniforms;

struct VertexOut {
  @builtin(position) position: vec4<f32>,
  @location(0) clip_pos: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
  // One triangle that covers the whole target.
  var points = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
  let p = points[index];
  var out: VertexOut;
  out.position = vec4<f32>(p, 0.0, 1.0);
  out.clip_pos = p;
  return out;
}

fn linear_to_srgb(c: vec3<f32>) -> vec3<f32> {
  let low = c * 12.92;
  let high = 1.055 * pow(c, vec3<f32>(1.0 / 2.4)) - vec3<f32>(0.055);
  return select(high, low, c <= vec3<f32>(0.0031308));
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let cs = in.clip_pos;
  let r = bu.viewport;
  let inside = step(r.x, cs.x) * step(r.y, cs.y) * step(cs.x, r.z) * step(cs.y, r.w);
  // Sample before branching: texture sampling needs uniform control flow.
  let tx = (cs.x - r.x) / max(r.z - r.x, 0.00001);
  let ty = 1.0 - (cs.y - r.y) / max(r.w - r.y, 0.00001);
  let colour = textureSample(src_texture, src_sampler, vec2<f32>(tx, ty));
  if (inside < 0.5) {
    return vec4<f32>(0.0, 0.0, 0.0, 1.0);
  }
  if (encode_srgb) {
    return vec4<f32>(linear_to_srgb(colour.rgb), colour.a);
  }
  return colour;
}
