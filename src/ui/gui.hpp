#pragma once

#include "core/ports.hpp"
#include "ui/font_files.hpp"
#include "ui/gui_fonts.hpp"
#include "ui/ui_trace.hpp"

struct ImGuiContext;

namespace morvelle {

// The Dear ImGui context of the program with its fonts and, once attached, the GLFW
// window-input adapter. Event-loop thread only; one at a time.
class Gui final : public GuiLayer {
public:
  explicit Gui(FontFiles font_files = system_font_files());
  ~Gui() override;
  Gui(const Gui&) = delete;
  Gui& operator=(const Gui&) = delete;

  void attach(GLFWwindow* window, float pixels_per_point) override;
  bool wants_keyboard() const override;
  bool close_menu() override;
  // Without an attached window the caller sets io.DisplaySize and the pointer state itself.
  GuiFrame run(const UiInputs& inputs, UiActions& actions, float pixels_per_point) override;

  const GuiFonts& fonts() const { return fonts_; }
  // While set, every pass records what it drew into `trace`.
  void record_trace(UiTrace* trace) { trace_ = trace; }

private:
  void load_fonts(float pixels_per_point);
  void window_metrics_to_points(float pixels_per_point);

  ImGuiContext* context_ = nullptr;
  FontFiles font_files_;
  GuiFonts fonts_;
  bool fallback_reported_ = false;
  bool strong_reported_ = false;
  bool italic_reported_ = false;
  bool fonts_changed_ = true;
  GLFWwindow* window_ = nullptr;
  UiTrace* trace_ = nullptr;
};

} // namespace morvelle
