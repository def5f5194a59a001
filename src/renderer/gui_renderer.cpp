/*
 * ImGuiPainter draws ImGui's draw data with WebGPU. The constructor builds everything fixed: a
 * uniform-plus-sampler layout for group 0, a one-texture layout for group 1, the pipeline, the
 * uniform buffer and the common bind group. Each frame the renderer calls update_textures, which
 * uploads the font atlas when needed, then upload, which concatenates all draw lists into one
 * vertex and one index buffer and writes the uniforms, then draw, which replays the commands with
 * scissor rectangles and per-list offsets. draw depends on upload's byte counts and on both
 * walking the lists in the same order.
 */
#include "renderer/gui_renderer.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "renderer/gpu_objects.hpp"

namespace morvelle {

namespace embedded {
extern const std::string_view k_gui_wgsl;
}

namespace {

// Mirrors `GuiUniforms` in gui.wgsl.
struct GuiUniforms {
  float scale[2];
  float translate[2];
  float srgb_target;
  // Padding brings the struct to the 32 bytes that the layout's minimum binding size and the
  // buffer size both take from sizeof.
  float pad[3];
};
static_assert(sizeof(GuiUniforms) == 32);

// These checks tie the vertex attribute offsets and the Uint16 index format below to ImGui's
// types; a build with other ImGui settings stops here.
static_assert(sizeof(ImDrawVert) == 20, "the vertex layout below assumes ImGui's stock vertex");
static_assert(offsetof(ImDrawVert, pos) == 0 && offsetof(ImDrawVert, uv) == 8 && offsetof(ImDrawVert, col) == 16);
static_assert(sizeof(ImDrawIdx) == 2, "16-bit indices");

// Buffers start at this size and at least double when they grow.
constexpr std::uint64_t kInitialVertexBytes = 5000 * sizeof(ImDrawVert);
// With the checks above, the index buffer starts at 20000 bytes and the vertex buffer at 100000.
constexpr std::uint64_t kInitialIndexBytes = 10000 * sizeof(ImDrawIdx);
// Queue writes must cover multiples of four bytes.
constexpr std::uint64_t kCopyAlignment = 4;

// Example: align_up(14, 4) is 17 / 4 * 4 = 16; values already aligned stay as they are.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

BufferHandle create_buffer(WGPUDevice device, std::string_view label, WGPUBufferUsage usage, std::uint64_t size) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = gpu_text(label);
  // Every buffer made here is filled by queue writes, which need COPY_DST.
  desc.usage = usage | WGPUBufferUsage_CopyDst;
  desc.size = size;
  return BufferHandle(wgpuDeviceCreateBuffer(device, &desc));
}

// Grows `buffer` to hold `needed` bytes, at least doubling, so that steady frames reuse it.
void ensure_capacity(WGPUDevice device, BufferHandle& buffer, std::uint64_t& capacity, std::uint64_t needed,
                     std::uint64_t initial, std::string_view label, WGPUBufferUsage usage) {
  // A missing buffer is always created, even when `needed` is zero.
  if (buffer && needed <= capacity) return;
  // Example: capacity 100000 and needed 150000 give max(150000, 100000, 200000) = 200000. The old
  // buffer is released by the move, and its contents are not carried over, since each upload
  // rewrites them whole.
  capacity = align_up(std::max({needed, initial, capacity * 2}), kCopyAlignment);
  buffer = create_buffer(device, label, usage, capacity);
}

} // namespace

ImGuiPainter::ImGuiPainter(WGPUDevice device, WGPUQueue queue, WGPUTextureFormat target_format)
    : srgb_target_(is_srgb_format(target_format)) {
  // The handles release on destruction, so each gets its own reference and the caller's stays
  // intact.
  wgpuDeviceAddRef(device);
  device_ = DeviceHandle(device);
  wgpuQueueAddRef(queue);
  queue_ = QueueHandle(queue);

  // Draw lists longer than 64K vertices are split with vertex offsets, which draw() honours.
  if (ImGui::GetCurrentContext()) {
    // Reached only when an ImGui context already exists; without one the painter is built but
    // ImGui is not told about it.
    ImGuiIO& io = ImGui::GetIO();
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendRendererName = "Morvelle WebGPU";
  }

  WGPUBindGroupLayoutEntry common_entries[2] = {WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT, WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT};
  common_entries[0].binding = 0;
  common_entries[0].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  common_entries[0].buffer.type = WGPUBufferBindingType_Uniform;
  // Validation then rejects any binding smaller than the uniforms struct.
  common_entries[0].buffer.minBindingSize = sizeof(GuiUniforms);
  common_entries[1].binding = 1;
  common_entries[1].visibility = WGPUShaderStage_Fragment;
  common_entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
  WGPUBindGroupLayoutDescriptor common_desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  common_desc.label = gpu_text("Morvelle ImGui Common BGL");
  common_desc.entryCount = 2;
  common_desc.entries = common_entries;
  common_layout_ = BindGroupLayoutHandle(wgpuDeviceCreateBindGroupLayout(device, &common_desc));

  WGPUBindGroupLayoutEntry texture_entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  texture_entry.binding = 0;
  texture_entry.visibility = WGPUShaderStage_Fragment;
  texture_entry.texture.sampleType = WGPUTextureSampleType_Float;
  texture_entry.texture.viewDimension = WGPUTextureViewDimension_2D;
  WGPUBindGroupLayoutDescriptor texture_desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  texture_desc.label = gpu_text("Morvelle ImGui Texture BGL");
  texture_desc.entryCount = 1;
  texture_desc.entries = &texture_entry;
  texture_layout_ = BindGroupLayoutHandle(wgpuDeviceCreateBindGroupLayout(device, &texture_desc));

  // The group order here is the one draw uses: 0 for the common group, 1 for the font texture.
  WGPUBindGroupLayout layouts[2] = {common_layout_.get(), texture_layout_.get()};
  WGPUPipelineLayoutDescriptor layout_desc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  layout_desc.label = gpu_text("Morvelle ImGui Layout");
  layout_desc.bindGroupLayoutCount = 2;
  layout_desc.bindGroupLayouts = layouts;
  const PipelineLayoutHandle pipeline_layout(wgpuDeviceCreatePipelineLayout(device, &layout_desc));

  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = gpu_text(embedded::k_gui_wgsl);
  WGPUShaderModuleDescriptor module_desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  module_desc.nextInChain = &wgsl.chain;
  module_desc.label = gpu_text("Morvelle ImGui Shader");
  const ShaderModuleHandle module(wgpuDeviceCreateShaderModule(device, &module_desc));

  WGPUVertexAttribute attributes[3] = {WGPU_VERTEX_ATTRIBUTE_INIT, WGPU_VERTEX_ATTRIBUTE_INIT,
                                       WGPU_VERTEX_ATTRIBUTE_INIT};
  attributes[0].format = WGPUVertexFormat_Float32x2;
  attributes[0].offset = offsetof(ImDrawVert, pos);
  attributes[0].shaderLocation = 0;
  attributes[1].format = WGPUVertexFormat_Float32x2;
  attributes[1].offset = offsetof(ImDrawVert, uv);
  attributes[1].shaderLocation = 1;
  // Unorm8x4 turns ImGui's four colour bytes into floats from 0 to 1.
  attributes[2].format = WGPUVertexFormat_Unorm8x4;
  attributes[2].offset = offsetof(ImDrawVert, col);
  attributes[2].shaderLocation = 2;
  WGPUVertexBufferLayout vertex_layout = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
  vertex_layout.stepMode = WGPUVertexStepMode_Vertex;
  vertex_layout.arrayStride = sizeof(ImDrawVert);
  vertex_layout.attributeCount = 3;
  vertex_layout.attributes = attributes;

  // Premultiplied output: one for the source, one minus source alpha for what lies beneath.
  WGPUBlendState blend = WGPU_BLEND_STATE_INIT;
  blend.color = WGPUBlendComponent{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  blend.alpha = WGPUBlendComponent{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = target_format;
  target.blend = &blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module.get();
  fragment.entryPoint = gpu_text("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;

  WGPURenderPipelineDescriptor pipeline_desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  pipeline_desc.label = gpu_text("Morvelle ImGui Pipeline");
  pipeline_desc.layout = pipeline_layout.get();
  pipeline_desc.vertex.module = module.get();
  pipeline_desc.vertex.entryPoint = gpu_text("vs_main");
  pipeline_desc.vertex.bufferCount = 1;
  pipeline_desc.vertex.buffers = &vertex_layout;
  pipeline_desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pipeline_desc.primitive.frontFace = WGPUFrontFace_CCW;
  pipeline_desc.primitive.cullMode = WGPUCullMode_None;
  pipeline_desc.multisample.count = 1;
  // All bits set: every sample is written.
  pipeline_desc.multisample.mask = ~0u;
  pipeline_desc.fragment = &fragment;
  pipeline_ = RenderPipelineHandle(wgpuDeviceCreateRenderPipeline(device, &pipeline_desc));

  // Fixed at one GuiUniforms and never replaced, so the common bind group made below stays valid
  // for the painter's life.
  uniform_buffer_ = create_buffer(device, "Morvelle ImGui Uniforms", WGPUBufferUsage_Uniform, sizeof(GuiUniforms));

  sampler_ = create_linear_clamp_sampler(device, "Morvelle ImGui Sampler");

  WGPUBindGroupEntry common_bindings[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
  common_bindings[0].binding = 0;
  common_bindings[0].buffer = uniform_buffer_.get();
  common_bindings[0].size = sizeof(GuiUniforms);
  common_bindings[1].binding = 1;
  common_bindings[1].sampler = sampler_.get();
  WGPUBindGroupDescriptor group_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  group_desc.label = gpu_text("Morvelle ImGui Common BG");
  group_desc.layout = common_layout_.get();
  group_desc.entryCount = 2;
  group_desc.entries = common_bindings;
  common_bind_group_ = BindGroupHandle(wgpuDeviceCreateBindGroup(device, &group_desc));
}

// Builds the atlas pixels if needed and replaces texture, view and bind group together; the
// previous ones are released by the handle moves. With no pixels it returns and keeps whatever was
// uploaded before.
void ImGuiPainter::upload_font_atlas() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (!pixels || width <= 0 || height <= 0) return;

  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = gpu_text("Morvelle ImGui Font Atlas");
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = WGPUExtent3D{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
  // The atlas is white with coverage in alpha, so an unorm format is right on any target.
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  font_texture_ = TextureHandle(wgpuDeviceCreateTexture(device_.get(), &desc));

  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = font_texture_.get();
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // Rows are packed tightly at four bytes per pixel: a 512 by 64 atlas gives 2048 bytes per row
  // and 131072 in all.
  layout.bytesPerRow = static_cast<std::uint32_t>(width) * 4;
  layout.rowsPerImage = static_cast<std::uint32_t>(height);
  wgpuQueueWriteTexture(queue_.get(), &destination, pixels, static_cast<std::size_t>(width) * height * 4, &layout,
                        &desc.size);

  font_view_ = TextureViewHandle(wgpuTextureCreateView(font_texture_.get(), nullptr));
  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = 0;
  entry.textureView = font_view_.get();
  WGPUBindGroupDescriptor group_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  group_desc.label = gpu_text("Morvelle ImGui Font BG");
  group_desc.layout = texture_layout_.get();
  group_desc.entryCount = 1;
  group_desc.entries = &entry;
  font_bind_group_ = BindGroupHandle(wgpuDeviceCreateBindGroup(device_.get(), &group_desc));
  // The bind group's address becomes ImGui's texture id, which update_textures later compares to
  // detect a rebuild.
  atlas->SetTexID(static_cast<ImTextureID>(font_bind_group_.get()));
}

void ImGuiPainter::update_textures(const GuiFrame& frame) {
  if (!ImGui::GetCurrentContext()) return;
  // A rebuilt atlas gets a fresh id from us; an id that is not ours means it was rebuilt meanwhile.
  const ImTextureID current = ImGui::GetIO().Fonts->TexID;
  // Any of three cases reuploads: the frame reports changed fonts, nothing was uploaded yet, or
  // the atlas no longer carries our id.
  if (frame.fonts_changed || !font_bind_group_ || current != static_cast<ImTextureID>(font_bind_group_.get()))
    upload_font_atlas();
}

void ImGuiPainter::upload(WGPUCommandEncoder, const GuiFrame& frame, PixelSize, float) {
  // Counts are cleared first so that after a frame with no geometry, draw finds nothing left over
  // from the previous frame.
  vertex_bytes_ = 0;
  index_bytes_ = 0;
  const ImDrawData* data = frame.draw_data;
  if (!data || data->TotalVtxCount <= 0 || data->TotalIdxCount <= 0) return;

  vertices_.clear();
  indices_.clear();
  // Lists are appended in their order; draw walks them in the same order to find each list's
  // offsets.
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    vertices_.insert(vertices_.end(), list->VtxBuffer.Data, list->VtxBuffer.Data + list->VtxBuffer.Size);
    indices_.insert(indices_.end(), list->IdxBuffer.Data, list->IdxBuffer.Data + list->IdxBuffer.Size);
  }
  // Pad the indices to a whole number of four-byte words for the queue write.
  if (indices_.size() % 2 != 0) indices_.push_back(0);

  // Example: 7 indices would be 14 bytes; the padding zero makes 8 indices and 16 bytes. It lies
  // past every command's indices, so it is never drawn.
  vertex_bytes_ = vertices_.size() * sizeof(ImDrawVert);
  index_bytes_ = indices_.size() * sizeof(ImDrawIdx);
  ensure_capacity(device_.get(), vertex_buffer_, vertex_capacity_, vertex_bytes_, kInitialVertexBytes,
                  "Morvelle ImGui Vertices", WGPUBufferUsage_Vertex);
  ensure_capacity(device_.get(), index_buffer_, index_capacity_, index_bytes_, kInitialIndexBytes,
                  "Morvelle ImGui Indices", WGPUBufferUsage_Index);
  // Queue writes take effect before any command buffer submitted after them, so the encoder's pass
  // sees this frame's data.
  wgpuQueueWriteBuffer(queue_.get(), vertex_buffer_.get(), 0, vertices_.data(), vertex_bytes_);
  wgpuQueueWriteBuffer(queue_.get(), index_buffer_.get(), 0, indices_.data(), index_bytes_);

  // Points of the GUI's display rectangle to clip space, y pointing down.
  const float width = std::max(data->DisplaySize.x, 1.0f);
  const float height = std::max(data->DisplaySize.y, 1.0f);
  GuiUniforms uniforms{};
  // Example: DisplayPos (0,0) and DisplaySize (1280,720) give scale (2/1280, -2/720) and translate
  // (-1, 1), so point (640,360) lands at clip (0,0). The floor of 1 above keeps a zero-sized
  // display from dividing by zero.
  uniforms.scale[0] = 2.0f / width;
  uniforms.scale[1] = -2.0f / height;
  uniforms.translate[0] = -1.0f - data->DisplayPos.x * uniforms.scale[0];
  uniforms.translate[1] = 1.0f - data->DisplayPos.y * uniforms.scale[1];
  // 1 when the target format is sRGB, 0 otherwise; the shader receives it as a float.
  uniforms.srgb_target = srgb_target_ ? 1.0f : 0.0f;
  wgpuQueueWriteBuffer(queue_.get(), uniform_buffer_.get(), 0, &uniforms, sizeof(uniforms));
}

void ImGuiPainter::set_render_state(WGPURenderPassEncoder pass) const {
  wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
  wgpuRenderPassEncoderSetBindGroup(pass, 0, common_bind_group_.get(), 0, nullptr);
  // Only the bytes written this frame are bound, not the whole capacity.
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vertex_buffer_.get(), 0, vertex_bytes_);
  wgpuRenderPassEncoderSetIndexBuffer(pass, index_buffer_.get(), WGPUIndexFormat_Uint16, 0, index_bytes_);
}

void ImGuiPainter::draw(WGPURenderPassEncoder pass, const GuiFrame& frame, PixelSize window_size,
                        float pixels_per_point) {
  const ImDrawData* data = frame.draw_data;
  // Nothing is drawn until upload has produced geometry and a font bind group exists.
  if (!data || vertex_bytes_ == 0 || index_bytes_ == 0 || !font_bind_group_) return;
  if (window_size.width == 0 || window_size.height == 0) return;
  // A non-positive scale falls back to one pixel per point.
  const float scale = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
  const float max_x = static_cast<float>(window_size.width);
  const float max_y = static_cast<float>(window_size.height);

  set_render_state(pass);
  std::uint32_t global_index = 0;
  std::int32_t global_vertex = 0;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        // The reset request rebinds pipeline, common group and buffers; any other callback is
        // called with its list and command.
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
          set_render_state(pass);
        } else {
          cmd.UserCallback(list, &cmd);
        }
        continue;
      }
      // Clip rectangle in points to a scissor rectangle in pixels inside the target.
      const float x0 = std::clamp((cmd.ClipRect.x - data->DisplayPos.x) * scale, 0.0f, max_x);
      const float y0 = std::clamp((cmd.ClipRect.y - data->DisplayPos.y) * scale, 0.0f, max_y);
      const float x1 = std::clamp((cmd.ClipRect.z - data->DisplayPos.x) * scale, 0.0f, max_x);
      const float y1 = std::clamp((cmd.ClipRect.w - data->DisplayPos.y) * scale, 0.0f, max_y);
      // Example: ClipRect (10,20,110,70), DisplayPos (0,0) and scale 2 give 20, 40, 220 and 140
      // after scaling, so the scissor starts at (20,40) and is 200 by 100 pixels; clamping has
      // kept it inside the window.
      const auto sx = static_cast<std::uint32_t>(x0);
      const auto sy = static_cast<std::uint32_t>(y0);
      const auto ex = static_cast<std::uint32_t>(x1);
      const auto ey = static_cast<std::uint32_t>(y1);
      // Rectangles with no area after clamping and commands with no elements are skipped.
      if (ex <= sx || ey <= sy || cmd.ElemCount == 0) continue;
      wgpuRenderPassEncoderSetScissorRect(pass, sx, sy, ex - sx, ey - sy);
      // Our only texture is the font atlas; draw lists made before it was uploaded carry no id.
      wgpuRenderPassEncoderSetBindGroup(pass, 1, font_bind_group_.get(), 0, nullptr);
      // IdxOffset and VtxOffset count within the list, so the totals of the earlier lists are
      // added. After a first list of 300 indices and 120 vertices, a command with IdxOffset 6
      // starts at index 306 with base vertex 120.
      wgpuRenderPassEncoderDrawIndexed(pass, cmd.ElemCount, 1, global_index + cmd.IdxOffset,
                                       global_vertex + static_cast<std::int32_t>(cmd.VtxOffset), 0);
    }
    // Full list sizes are added after each list, matching upload's concatenation; the padding
    // index sits after the last list and shifts nothing.
    global_index += static_cast<std::uint32_t>(list->IdxBuffer.Size);
    global_vertex += list->VtxBuffer.Size;
  }
}

GuiPainterFactory imgui_painter_factory() {
  // Each call makes a new painter that takes its own references to the device and queue.
  return [](WGPUDevice device, WGPUQueue queue, WGPUTextureFormat surface_format) -> std::unique_ptr<GuiPainter> {
    return std::make_unique<ImGuiPainter>(device, queue, surface_format);
  };
}

} // namespace morvelle
