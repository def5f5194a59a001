// Scales the logo down to the desktop's icon sizes, laid out as an icon theme folder:
// OUT_DIR/<n>x<n>/apps/morvelle.png for every size n given.
// Usage: morvelle-icon-maker LOGO.png OUT_DIR SIZE...
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <charconv>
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

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LOGO.png OUT_DIR SIZE...\n", argv[0]);
    return 2;
  }
  int width = 0, height = 0, channels = 0;
  const std::unique_ptr<unsigned char, StbFree> logo(stbi_load(argv[1], &width, &height, &channels, 0));
  if (!logo) {
    std::fprintf(stderr, "icon-maker: cannot read %s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  if (width != height) {
    std::fprintf(stderr, "icon-maker: %s is %dx%d, icons need a square picture\n", argv[1], width, height);
    return 1;
  }
  // Grey and grey-alpha pictures keep their channel count; an alpha channel is scaled apart.
  const int alpha = (channels == 2 || channels == 4) ? channels - 1 : STBIR_ALPHA_CHANNEL_NONE;

  const std::filesystem::path out_dir = argv[2];
  for (int i = 3; i < argc; ++i) {
    int size = 0;
    if (!parse_size(argv[i], size)) {
      std::fprintf(stderr, "icon-maker: %s is not a size from %d to %d\n", argv[i], kMinSize, kMaxSize);
      return 2;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * channels);
    // The logo is sRGB-encoded: scaling in linear light keeps thin bright lines from turning dull.
    if (!stbir_resize_uint8_srgb(logo.get(), width, height, 0, pixels.data(), size, size, 0, channels, alpha, 0)) {
      std::fprintf(stderr, "icon-maker: scaling to %d failed\n", size);
      return 1;
    }
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path folder = out_dir / dim / "apps";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "icon-maker: cannot make %s: %s\n", folder.c_str(), ec.message().c_str());
      return 1;
    }
    std::vector<unsigned char> png;
    if (!stbi_write_png_to_func(append_bytes, &png, size, size, channels, pixels.data(), size * channels)) {
      std::fprintf(stderr, "icon-maker: cannot encode the %s icon\n", dim.c_str());
      return 1;
    }
    const std::filesystem::path file = folder / "morvelle.png";
    if (!write_file(file, png)) {
      std::fprintf(stderr, "icon-maker: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
