#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "support/headless_gui.hpp"
#include "ui/notice_line.hpp"
#include "ui/ui_pass.hpp"

namespace morvelle {
namespace {

using test::HeadlessGui;
using test::startup_inputs;

TEST(NoticeLine, SitsCentredJustAboveTheControlBarWhileThereIsOne) {
  HeadlessGui gui;
  UiInputs in = startup_inputs();
  gui.settle(in);
  EXPECT_EQ(gui.trace().layer(kNoticeLayer), nullptr) << "no notice, no layer";

  // A long one as well: it wraps and stays on the display. Each is checked in the first frame that
  // shows it, which a slow renderer may keep on screen for seconds.
  for (const std::string text : {std::string("Opname opgeslagen: morvelle_2026-03-07_21-05-09.mp4"),
                                 "Opname afsluiten mislukt: " + std::string(200, 'x'), std::string("Kort")}) {
    SCOPED_TRACE(text.substr(0, 40));
    in.notice = text;
    gui.frame(in);
    const ImGuiWindow* window = ImGui::FindWindowByName(kNoticeLayer);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Hidden) << "drawn at once";
    const TracedItem* bar = gui.trace().layer(kControlBarLayer);
    const TracedItem* notice = gui.trace().layer(kNoticeLayer);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(notice, nullptr);
    const TracedItem* label = gui.trace().find(TracedKind::Label, text);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->layer, kNoticeLayer);
    EXPECT_TRUE(label->strong) << "bold, to stand out over any picture";
    EXPECT_FLOAT_EQ(notice->max.y, bar->min.y - 8.0f);
    EXPECT_GE(notice->min.x, 0.0f);
    EXPECT_LE(notice->max.x, HeadlessGui::kDisplay.x);
    EXPECT_LE(label->max.x, notice->max.x) << "the whole text inside the notice";
    EXPECT_NEAR((notice->min.x + notice->max.x) * 0.5f, (bar->min.x + bar->max.x) * 0.5f, 0.5f);
  }

  in.notice.clear();
  gui.settle(in);
  EXPECT_EQ(gui.trace().layer(kNoticeLayer), nullptr) << "gone once the notice is";
}

} // namespace
} // namespace morvelle
