#include "ui/gui.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "common/console.hpp"
#include "ui/ui_pass.hpp"
#include "ui/visual_menu.hpp"

namespace morvelle {

namespace {
float valid_scale(float pixels_per_point) {
  return std::isfinite(pixels_per_point) && pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
}
} // namespace

Gui::Gui(FontFiles font_files) : font_files_(std::move(font_files)) {
  IMGUI_CHECKVERSION();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // No files: the program has no settings to remember.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  load_fonts(1.0f);
}

Gui::~Gui() {
  ImGui::SetCurrentContext(context_);
  if (window_) ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(context_);
}

void Gui::load_fonts(float pixels_per_point) {
  ImGuiIO& io = ImGui::GetIO();
  FontLoad load = load_gui_fonts(*io.Fonts, font_files_, pixels_per_point);
  fonts_ = std::move(load.fonts);
  // Each problem is said once per run, not on every rebuild of the atlas.
  const auto report_once = [](const std::optional<std::string>& problem, bool& reported, const char* consequence) {
    if (!problem || reported) return;
    print_error_line("GUI-lettertype niet bruikbaar (" + *problem + "), " + consequence);
    reported = true;
  };
  report_once(load.problem, fallback_reported_, "standaardlettertype van ImGui gebruikt");
  report_once(load.strong_problem, strong_reported_, "vette tekst in het gewone lettertype");
  report_once(load.italic_problem, italic_reported_, "cursieve tekst in het gewone lettertype");
  io.FontDefault = fonts_.regular(kDefaultTextSize);
  // Fonts are rasterised at pixel size; this brings them back to their size in points.
  io.FontGlobalScale = 1.0f / pixels_per_point;
  fonts_changed_ = true;
}

void Gui::attach(GLFWwindow* window, float pixels_per_point) {
  ImGui::SetCurrentContext(context_);
  if (window_) return;
  // Installs the adapter's callbacks, which call the ones installed before them.
  ImGui_ImplGlfw_InitForOther(window, true);
  window_ = window;
  const float scale = valid_scale(pixels_per_point);
  if (scale != fonts_.scale) load_fonts(scale);
}

bool Gui::wants_keyboard() const {
  ImGui::SetCurrentContext(context_);
  return ImGui::GetIO().WantCaptureKeyboard;
}

bool Gui::close_menu() {
  ImGui::SetCurrentContext(context_);
  // The menu's state lives with the control bar, which stays from its first pass on.
  ImGuiWindow* bar = ImGui::FindWindowByName(kControlBarLayer);
  if (bar == nullptr) return false;
  MenuStorage menu(bar->StateStorage);
  if (!menu.open()) return false;
  menu.set_open(false);
  return true;
}

void Gui::window_metrics_to_points(float pixels_per_point) {
  // The adapter reports window coordinates; the GUI works in points of pixels_per_point pixels.
  ImGuiIO& io = ImGui::GetIO();
  const float to_points = io.DisplayFramebufferScale.x / pixels_per_point;
  io.DisplaySize = ImVec2(io.DisplaySize.x * to_points, io.DisplaySize.y * to_points);
  if (ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = ImVec2(io.MousePos.x * to_points, io.MousePos.y * to_points);
  io.DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
}

GuiFrame Gui::run(const UiInputs& inputs, UiActions& actions, float pixels_per_point) {
  ImGui::SetCurrentContext(context_);
  const float scale = valid_scale(pixels_per_point);
  if (scale != fonts_.scale) load_fonts(scale);
  if (window_) {
    ImGui_ImplGlfw_NewFrame();
    window_metrics_to_points(scale);
  }
  ImGui::NewFrame();
  run_ui_pass(inputs, actions, fonts_, trace_);
  ImGui::Render();
  GuiFrame frame{ImGui::GetDrawData(), fonts_changed_};
  fonts_changed_ = false;
  return frame;
}

} // namespace morvelle
