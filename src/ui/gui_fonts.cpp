/*
 * Builds the GUI's font atlas. Each font file is read into a shared buffer, and every point size
 * is added from the regular file with the symbol fonts merged in. One strong size and one italic
 * size are added where those files exist, and then the atlas is baked. When the regular file is
 * unreadable or lacks a symbol glyph, the atlas is cleared and rebuilt from ImGui's default font.
 * GuiFonts keeps the byte buffers, because the atlas is told it does not own them.
 */
#include "ui/gui_fonts.hpp"
#include "common/path_text.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace morvelle {

namespace {

// Latin-1 plus the ellipsis and the symbols; ImGui keeps a pointer to this, so it lives for the
// program.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x2026, 0x2026, 0x2116, 0x2116, 0x25A0, 0x25A0, 0x25B2,
    0x25B2, 0x25B6, 0x25B6, 0x25CB, 0x25CB, 0x25CF, 0x25CF, 0,
};

// Returns null for a file that cannot be opened or is empty, so callers treat both as missing.
std::shared_ptr<const std::vector<char>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto bytes =
      std::make_shared<std::vector<char>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (bytes->empty()) return nullptr;
  return bytes;
}

// The atlas only borrows the bytes. In merge mode the glyphs join the font added just before, and
// each font is limited to kGlyphRanges.
ImFont* add_font(ImFontAtlas& atlas, const std::vector<char>& bytes, float pixels, bool merge) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.MergeMode = merge;
  // ImGui takes a non-const pointer but only reads the bytes when it is not their owner.
  return atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), pixels, &config,
                                    kGlyphRanges);
}

// Index 0 is 11 points and index 4 is 15, one point apart.
float text_size_at(std::size_t index) { return kSmallestTextSize + static_cast<float>(index); }

// Checks every regular size for each symbol glyph; one null slot or one absent glyph fails the
// whole set.
bool has_symbol_glyphs(const GuiFonts& fonts) {
  for (ImFont* font : fonts.regular_fonts) {
    if (!font) return false;
    for (ImWchar c : kSymbolGlyphs)
      if (!font->FindGlyphNoFallback(c)) return false;
  }
  return true;
}

std::string unreadable(const std::filesystem::path& path) { return "kan " + path_utf8(path) + " niet lezen"; }

// Reports trouble only through `problem`; an unreadable regular file returns early with every font
// slot null.
GuiFonts load_from_files(ImFontAtlas& atlas, const FontFiles& files, float scale, std::string& problem) {
  GuiFonts fonts;
  fonts.scale = scale;
  const auto regular = read_file(files.regular);
  if (!regular) {
    problem = unreadable(files.regular);
    return fonts;
  }
  std::vector<std::shared_ptr<const std::vector<char>>> symbols;
  for (const auto& path : files.symbols)
    if (auto bytes = read_file(path)) symbols.push_back(std::move(bytes));
  const auto strong = read_file(files.strong);
  const auto italic = read_file(files.italic);

  // For example, index 2 is 13 points, which at scale 2 is rasterised at 26 pixels.
  for (std::size_t i = 0; i < kTextSizeCount; ++i) {
    const float pixels = text_size_at(i) * scale;
    fonts.regular_fonts[i] = add_font(atlas, *regular, pixels, false);
    for (const auto& symbol : symbols)
      add_font(atlas, *symbol, pixels, true);
  }
  // Strong labels come at the largest size only and italic ones at the default size; the other
  // sizes fall back to the regular font.
  fonts.strong_fonts = fonts.regular_fonts;
  fonts.italic_fonts = fonts.regular_fonts;
  if (strong) {
    const std::size_t i = GuiFonts::index_of(kLargestTextSize);
    fonts.strong_fonts[i] = add_font(atlas, *strong, text_size_at(i) * scale, false);
    for (const auto& symbol : symbols)
      add_font(atlas, *symbol, text_size_at(i) * scale, true);
  }
  if (italic) {
    const std::size_t i = GuiFonts::index_of(kDefaultTextSize);
    fonts.italic_fonts[i] = add_font(atlas, *italic, text_size_at(i) * scale, false);
    for (const auto& symbol : symbols)
      add_font(atlas, *symbol, text_size_at(i) * scale, true);
  }
  fonts.data = {regular};
  fonts.data.insert(fonts.data.end(), symbols.begin(), symbols.end());
  if (strong) fonts.data.push_back(strong);
  if (italic) fonts.data.push_back(italic);

  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // Asking for the pixel data builds the atlas now, so the glyph lookups in has_symbol_glyphs see
  // the baked fonts.
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  if (!has_symbol_glyphs(fonts)) problem = path_utf8(files.regular) + " mist symbolen";
  return fonts;
}

// Fills every size with ImGui's built-in font and marks the set as a fallback; strong and italic
// reuse it.
GuiFonts load_default(ImFontAtlas& atlas, float scale) {
  GuiFonts fonts;
  fonts.scale = scale;
  fonts.fallback = true;
  for (std::size_t i = 0; i < kTextSizeCount; ++i) {
    ImFontConfig config;
    config.SizePixels = text_size_at(i) * scale;
    fonts.regular_fonts[i] = atlas.AddFontDefault(&config);
  }
  fonts.strong_fonts = fonts.regular_fonts;
  fonts.italic_fonts = fonts.regular_fonts;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  return fonts;
}

} // namespace

// Clamps, then rounds to the nearest loaded size: 12.6 points gives index 2 (13 points), and 20
// clamps to 15, index 4.
std::size_t GuiFonts::index_of(float size) {
  const float clamped = std::clamp(size, kSmallestTextSize, kLargestTextSize);
  return static_cast<std::size_t>(std::lround(clamped - kSmallestTextSize));
}

FontLoad load_gui_fonts(ImFontAtlas& atlas, const FontFiles& files, float scale) {
  atlas.Clear();
  // Renderers upload the atlas again when its id is not the one they gave it.
  atlas.SetTexID(nullptr);
  FontLoad load;
  std::string problem;
  load.fonts = load_from_files(atlas, files, scale, problem);
  // Clearing the atlas again drops the fonts already added from the files before the default font
  // goes in.
  if (!problem.empty()) {
    atlas.Clear();
    atlas.SetTexID(nullptr);
    load.fonts = load_default(atlas, scale);
    load.problem = problem;
    return load;
  }
  const auto missing_style = [&](const std::filesystem::path& path,
                                 const std::array<ImFont*, kTextSizeCount>& fonts) -> std::optional<std::string> {
    // A style array still equal to the regular one means its file gave no font, so its path is
    // reported as unreadable.
    if (fonts != load.fonts.regular_fonts) return std::nullopt;
    return unreadable(path);
  };
  load.strong_problem = missing_style(files.strong, load.fonts.strong_fonts);
  load.italic_problem = missing_style(files.italic, load.fonts.italic_fonts);
  return load;
}

} // namespace morvelle
