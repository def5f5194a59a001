/*
 * Checks how load_gui_fonts and the headless GUI build the font atlas. Every text size from
 * kSmallestTextSize to kLargestTextSize must hold the symbol glyphs at size times scale. A missing
 * file must fall back and be reported on stderr exactly once, and a scale change must rebuild the
 * atlas and flag it in the returned frame. Each test owns its ImGui context, either directly or
 * through HeadlessGui, so atlas state does not carry from one test to the next.
 */
#include <gtest/gtest.h>

#include "support/headless_gui.hpp"
#include "support/temp_dir.hpp"
#include "ui/gui_fonts.hpp"

namespace morvelle {
namespace {

using test::HeadlessGui;

TEST(GuiFonts, EveryTextSizeHasTheSymbolsAtItsPixelSize) {
  // Each scale gets a fresh context, so the second pass cannot reuse glyphs baked for the first.
  for (float scale : {1.0f, 2.0f}) {
    ImGuiContext* context = ImGui::CreateContext();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const FontLoad load = load_gui_fonts(atlas, system_font_files(), scale);
    EXPECT_FALSE(load.problem) << load.problem.value_or("");
    EXPECT_FALSE(load.fonts.fallback);
    // Steps by whole points, so each integer size in the range is checked, and FontSize must be
    // exactly size times scale: 15 at scale 2.0 gives 30.
    for (float size = kSmallestTextSize; size <= kLargestTextSize; size += 1.0f) {
      ImFont* font = load.fonts.regular(size);
      ASSERT_NE(font, nullptr);
      EXPECT_FLOAT_EQ(font->FontSize, size * scale);
      // FindGlyphNoFallback returns null for a glyph the font lacks instead of substituting the
      // fallback glyph, so each symbol must really be baked at this size.
      for (ImWchar c : kSymbolGlyphs)
        EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "size " << size << " char " << c;
      EXPECT_NE(font->FindGlyphNoFallback(0x00B7), nullptr); // ·
    }
    EXPECT_NE(load.fonts.strong(15.0f), load.fonts.regular(15.0f));
    EXPECT_NE(load.fonts.italic(kDefaultTextSize), load.fonts.regular(kDefaultTextSize));
    // 9 lies below the loaded range and clamps to the same font that 11 returns, so a request
    // outside the range still gets a font.
    EXPECT_EQ(load.fonts.regular(9.0f), load.fonts.regular(11.0f)) << "sizes clamp to the loaded range";
    ImGui::DestroyContext(context);
  }
}

TEST(GuiFonts, MissingFontFallsBackToTheDefaultAndSaysSoOnce) {
  test::TempDir dir;
  // None of the three named files exist in the fresh temporary directory, and the fourth member is
  // left empty.
  const FontFiles missing{dir / "none.ttf", dir / "none-bold.ttf", dir / "none-italic.ttf", {}};
  // Stderr is captured across the whole GUI lifetime, destructor included, so every report made
  // during rebuilds is counted.
  testing::internal::CaptureStderr();
  {
    HeadlessGui gui(missing);
    EXPECT_TRUE(gui.gui().fonts().fallback);
    gui.settle(test::startup_inputs()); // the pass draws with the default font
    UiActions actions;
    // Running at scale 2.0 after settling forces an atlas rebuild that retries the missing file;
    // that retry must not print again.
    gui.gui().run(test::startup_inputs(), actions, 2.0f); // a rebuild at another scale stays quiet
    EXPECT_TRUE(gui.gui().fonts().fallback);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("none.ttf"), std::string::npos) << err;
  // One newline means one report line: the regular file is named once although the atlas was built
  // twice.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Without the strong or the italic file those labels use the regular font, and each missing file
// is named once, however often the atlas is rebuilt.
TEST(GuiFonts, MissingStyleFilesAreNamedOnceEach) {
  test::TempDir dir;
  FontFiles files = system_font_files();
  // Only the bold and italic paths are replaced, so the regular system font still loads and
  // fallback stays false.
  files.strong = dir / "no-bold.ttf";
  files.italic = dir / "no-oblique.ttf";
  testing::internal::CaptureStderr();
  {
    HeadlessGui gui(files);
    EXPECT_FALSE(gui.gui().fonts().fallback);
    EXPECT_EQ(gui.gui().fonts().italic(kDefaultTextSize), gui.gui().fonts().regular(kDefaultTextSize));
    EXPECT_EQ(gui.gui().fonts().strong(kLargestTextSize), gui.gui().fonts().regular(kLargestTextSize));
    gui.settle(test::startup_inputs());
    UiActions actions;
    // Two rebuilds at new scales retry both missing style files, and the exact comparison below
    // proves neither adds a line.
    gui.gui().run(test::startup_inputs(), actions, 1.5f);
    gui.gui().run(test::startup_inputs(), actions, 2.0f);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Exact text in a fixed order, strong before italic, one line each and nothing else.
  EXPECT_EQ(err, "GUI-lettertype niet bruikbaar (kan " + files.strong.string() +
                     " niet lezen), vette tekst in het gewone lettertype\n"
                     "GUI-lettertype niet bruikbaar (kan " +
                     files.italic.string() + " niet lezen), cursieve tekst in het gewone lettertype\n");
}

TEST(GuiFonts, ScaleChangeRebuildsTheAtlasAndFlagsIt) {
  HeadlessGui gui;
  gui.frame(test::startup_inputs());
  // Nothing has been uploaded before the first frame, so it must report fonts_changed, while a
  // second run at the same scale 1.0 must not.
  EXPECT_TRUE(gui.last_frame().fonts_changed) << "the first frame uploads the atlas";
  UiActions actions;
  EXPECT_FALSE(gui.gui().run(test::startup_inputs(), actions, 1.0f).fonts_changed);
  const GuiFrame frame = gui.gui().run(test::startup_inputs(), actions, 1.5f);
  EXPECT_TRUE(frame.fonts_changed);
  // 14 points at scale 1.5 gives 21 pixels, so the rebuilt atlas already holds fonts at the new
  // scale.
  EXPECT_FLOAT_EQ(gui.gui().fonts().regular(14.0f)->FontSize, 21.0f);
  // After a rebuild the texture id is cleared, so a painter has to upload the new atlas before
  // drawing with it.
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr) << "a painter sees an atlas it has not uploaded";
  EXPECT_FLOAT_EQ(frame.draw_data->FramebufferScale.x, 1.0f) << "headless runs keep the display the caller set";
}

} // namespace
} // namespace morvelle
