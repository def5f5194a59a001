/*
 * Decodes an encoded image to 8-bit RGBA with stb_image and uploads it as an sRGB texture, then
 * builds a bind group layout and bind group that expose it with a linear clamp sampler. Decoding
 * runs before any GPU object is made, so a bad image fails with an error and creates nothing on
 * the device.
 */
#include "renderer/logo_texture.hpp"

#include <stb_image.h>

#include <climits>
#include <memory>

#include "renderer/gpu_objects.hpp"

namespace morvelle {

namespace embedded {
extern const std::span<const unsigned char> kLogoPng;
}

namespace {
constexpr int kRgbaChannels = 4;
constexpr std::string_view kTextureLabel = "Morvelle Logo Texture";
constexpr std::string_view kSamplerLabel = "Morvelle Logo Sampler";
constexpr std::string_view kLayoutLabel = "Morvelle Logo BGL";
constexpr std::string_view kBindGroupLabel = "Morvelle Logo BG";

// Deleter so the decoder's pixel buffer is released with stbi_image_free on every return path.
struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
} // namespace

Result<RgbaImage> decode_rgba(std::span<const unsigned char> encoded) {
  // stb_image takes the input length as int, so longer inputs are refused before the cast could
  // overflow.
  if (encoded.size() > static_cast<std::size_t>(INT_MAX)) return fail("afbeelding te groot");
  int width = 0, height = 0, channels = 0;
  // Requesting 4 channels makes stb_image convert any source to RGBA.
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(encoded.data(), static_cast<int>(encoded.size()),
                                                                 &width, &height, &channels, kRgbaChannels));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    // stbi_failure_reason may return null, hence the fallback message.
    return fail(reason != nullptr ? reason : "onbekende fout");
  }
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // The size uses the 4 requested channels, not the source's count: a 3x2 image gives 3 * 2 * 4 =
  // 24 bytes.
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgbaChannels;
  image.pixels.assign(pixels.get(), pixels.get() + size);
  return image;
}

Result<LogoBinding> create_logo_binding(WGPUDevice device, WGPUQueue queue) {
  return create_logo_binding(device, queue, embedded::kLogoPng);
}

Result<LogoBinding> create_logo_binding(WGPUDevice device, WGPUQueue queue, std::span<const unsigned char> encoded) {
  auto image = decode_rgba(encoded);
  // The decoder's message becomes the cause of a logo-specific error.
  if (!image) return fail(Error("kan logo.png niet laden").with_cause(image.error()));

  auto texture =
      create_texture_2d(device, kTextureLabel, PixelSize{image->width, image->height}, WGPUTextureFormat_RGBA8UnormSrgb,
                        WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture.texture.get();
  destination.mipLevel = 0;
  destination.origin = {0, 0, 0};
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.offset = 0;
  // Rows are tightly packed, e.g. 400 bytes for a 100-pixel-wide logo; wgpuQueueWriteTexture,
  // unlike buffer-to-texture copies, needs no 256-byte row alignment.
  layout.bytesPerRow = image->width * kRgbaChannels;
  layout.rowsPerImage = image->height;
  const WGPUExtent3D extent{image->width, image->height, 1};
  wgpuQueueWriteTexture(queue, &destination, image->pixels.data(), image->pixels.size(), &layout, &extent);

  const SamplerHandle sampler = create_linear_clamp_sampler(device, kSamplerLabel);
  LogoBinding binding;
  binding.layout = create_texture_sampler_layout(device, kLayoutLabel, false);

  WGPUBindGroupEntry entries[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].textureView = texture.view.get();
  entries[1].binding = 1;
  entries[1].sampler = sampler.get();
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.label = gpu_text(kBindGroupLabel);
  desc.layout = binding.layout.get();
  desc.entryCount = 2;
  desc.entries = entries;
  binding.bind_group = BindGroupHandle(wgpuDeviceCreateBindGroup(device, &desc));
  // The bind group keeps texture, view and sampler alive; our handles go here.
  return binding;
}

} // namespace morvelle
