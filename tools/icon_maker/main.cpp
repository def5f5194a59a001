// Scales the logo down to the desktop's icon sizes, laid out as an icon theme folder:
// OUT_DIR/<n>x<n>/apps/morvelle.png for every size n given; or, when the output ends in .ico, as
// one Windows icon file holding every size (PNG-compressed entries, as Windows reads since Vista).
// Usage: morvelle-icon-maker LOGO.png OUT_DIR|OUT.ico SIZE...
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kMinSize = 1;
constexpr int kMaxSize = 4096;
// An icon file's directory stores sizes in a byte, 256 as 0.
constexpr int kMaxIcoSize = 256;
constexpr int kIcoRgba = 4;
constexpr std::uint16_t kIcoTypeIcon = 1;
constexpr std::uint16_t kIcoPlanes = 1;
constexpr std::uint16_t kIcoBitsPerPixel = 32;
constexpr std::size_t kIcoHeaderBytes = 6;
constexpr std::size_t kIcoEntryBytes = 16;

struct StbFree {
  void operator()(unsigned char* pixels) const { stbi_image_free(pixels); }
};

bool parse_size(const char* text, int& size) {
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), size);
  return ec == std::errc() && end == s.data() + s.size() && size >= kMinSize && size <= kMaxSize;
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

bool write_file(const std::filesystem::path& file, const std::vector<unsigned char>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

void put_u16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xff));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value & 0xffff));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

struct IcoImage {
  int size = 0;
  std::vector<unsigned char> png;
};

// ICONDIR, one ICONDIRENTRY per image, then the images.
std::vector<unsigned char> ico_file(const std::vector<IcoImage>& images) {
  std::vector<unsigned char> out;
  put_u16(out, 0);
  put_u16(out, kIcoTypeIcon);
  put_u16(out, static_cast<std::uint16_t>(images.size()));
  std::size_t offset = kIcoHeaderBytes + kIcoEntryBytes * images.size();
  for (const IcoImage& image : images) {
    const auto dim = static_cast<unsigned char>(image.size == kMaxIcoSize ? 0 : image.size);
    out.push_back(dim);
    out.push_back(dim);
    out.push_back(0); // no palette
    out.push_back(0);
    put_u16(out, kIcoPlanes);
    put_u16(out, kIcoBitsPerPixel);
    put_u32(out, static_cast<std::uint32_t>(image.png.size()));
    put_u32(out, static_cast<std::uint32_t>(offset));
    offset += image.png.size();
  }
  for (const IcoImage& image : images)
    out.insert(out.end(), image.png.begin(), image.png.end());
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LOGO.png OUT_DIR SIZE...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out_path = argv[2];
  const bool ico = out_path.extension() == ".ico";
  int width = 0, height = 0, channels = 0;
  // Windows icons are RGBA; theme icons keep the logo's channels.
  const std::unique_ptr<unsigned char, StbFree> logo(
      stbi_load(argv[1], &width, &height, &channels, ico ? kIcoRgba : 0));
  if (!logo) {
    std::fprintf(stderr, "icon-maker: cannot read %s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  if (width != height) {
    std::fprintf(stderr, "icon-maker: %s is %dx%d, icons need a square picture\n", argv[1], width, height);
    return 1;
  }
  if (ico) channels = kIcoRgba;
  // Grey and grey-alpha pictures keep their channel count; an alpha channel is scaled apart.
  const int alpha = (channels == 2 || channels == 4) ? channels - 1 : STBIR_ALPHA_CHANNEL_NONE;

  std::vector<IcoImage> ico_images;
  const int max_size = ico ? kMaxIcoSize : kMaxSize;
  for (int i = 3; i < argc; ++i) {
    int size = 0;
    if (!parse_size(argv[i], size) || size > max_size) {
      std::fprintf(stderr, "icon-maker: %s is not a size from %d to %d\n", argv[i], kMinSize, max_size);
      return 2;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * channels);
    // The logo is sRGB-encoded: scaling in linear light keeps thin bright lines from turning dull.
    if (!stbir_resize_uint8_srgb(logo.get(), width, height, 0, pixels.data(), size, size, 0, channels, alpha, 0)) {
      std::fprintf(stderr, "icon-maker: scaling to %d failed\n", size);
      return 1;
    }
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    std::vector<unsigned char> png;
    if (!stbi_write_png_to_func(append_bytes, &png, size, size, channels, pixels.data(), size * channels)) {
      std::fprintf(stderr, "icon-maker: cannot encode the %s icon\n", dim.c_str());
      return 1;
    }
    if (ico) {
      ico_images.push_back({size, std::move(png)});
      continue;
    }
    const std::filesystem::path folder = out_path / dim / "apps";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "icon-maker: cannot make %s: %s\n", folder.c_str(), ec.message().c_str());
      return 1;
    }
    const std::filesystem::path file = folder / "morvelle.png";
    if (!write_file(file, png)) {
      std::fprintf(stderr, "icon-maker: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  if (ico && !write_file(out_path, ico_file(ico_images))) {
    std::fprintf(stderr, "icon-maker: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
