// Draws the GUI's triangles. Vertex colours and the font atlas hold sRGB-encoded bytes with
// straight alpha; the output is premultiplied, and decoded to linear only when the colour target
// encodes to sRGB itself, so the stored bytes are the GUI's own colours on either kind of target.

struct GuiUniforms {
  scale: vec2<f32>,
  translate: vec2<f32>,
  srgb_target: f32,
  _pad0: f32,
  _pad1: f32,
  _pad2: f32,
};

@group(0) @binding(0) var<uniform> gu: GuiUniforms;
@group(0) @binding(1) var gui_sampler: sampler;
@group(1) @binding(0) var gui_texture: texture_2d<f32>;

struct VertexIn {
  @location(0) pos: vec2<f32>,
  @location(1) uv: vec2<f32>,
  @location(2) colour: vec4<f32>,
};

struct VertexOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
  @location(1) colour: vec4<f32>,
};

@vertex
fn vs_main(v: VertexIn) -> VertexOut {
  var out: VertexOut;
  out.position = vec4<f32>(v.pos * gu.scale + gu.translate, 0.0, 1.0);
  out.uv = v.uv;
  out.colour = v.colour;
  return out;
}

fn srgb_to_linear(c: vec3<f32>) -> vec3<f32> {
  let low = c / 12.92;
  let high = pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4));
  return select(high, low, c <= vec3<f32>(0.04045));
}

@fragment
fn fs_main(v: VertexOut) -> @location(0) vec4<f32> {
  let c = v.colour * textureSample(gui_texture, gui_sampler, v.uv);
  let premultiplied = c.rgb * c.a;
  let rgb = select(premultiplied, srgb_to_linear(premultiplied), gu.srgb_target > 0.5);
  return vec4<f32>(rgb, c.a);
}
