#pragma once

#include <cfloat>
#include <optional>

#include <imgui.h>

#include "ui/gui.hpp"
#include "ui/ui_trace.hpp"

namespace morvelle::test {

// Runs the real GUI pass without a window or GPU: ImGui frames with a simulated pointer.
class HeadlessGui {
public:
  static inline const ImVec2 kDisplay{1280.0f, 720.0f};

  explicit HeadlessGui(FontFiles files = system_font_files()) : gui_(std::move(files)) { gui_.record_trace(&trace_); }

  // One frame with the pointer at `pointer` (none = unknown) and the primary button `down`.
  UiActions frame(const UiInputs& inputs, std::optional<ImVec2> pointer = std::nullopt, bool down = false,
                  int button = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = pointer.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
    for (bool& b : io.MouseDown)
      b = false;
    io.MouseDown[button] = down;
    UiActions actions;
    last_frame_ = gui_.run(inputs, actions, 1.0f);
    return actions;
  }

  // Hover, press and release at `at`; the actions of the releasing frame.
  UiActions click(const UiInputs& inputs, ImVec2 at, int button = 0) {
    frame(inputs, at, false, button);
    frame(inputs, at, true, button);
    return frame(inputs, at, false, button);
  }

  // A few frames so that auto-sized layers have their final size and place.
  void settle(const UiInputs& inputs) {
    for (int i = 0; i < 3; ++i)
      frame(inputs);
  }

  const UiTrace& trace() const { return trace_; }
  // The window's size in points for the frames that follow.
  ImVec2 display = kDisplay;
  Gui& gui() { return gui_; }
  const GuiFrame& last_frame() const { return last_frame_; }

private:
  Gui gui_;
  UiTrace trace_;
  GuiFrame last_frame_;
};

inline ImVec2 centre_of(const TracedItem& item) {
  return ImVec2((item.min.x + item.max.x) * 0.5f, (item.min.y + item.max.y) * 0.5f);
}

// The inputs the frame loop hands over at start-up.
inline UiInputs startup_inputs() {
  UiInputs in;
  in.resolution_label = "FullHD";
  in.visual_label = "2026 · Fractal № One";
  in.visual = 1;
  return in;
}

} // namespace morvelle::test
