#pragma once

#include <cstdint>
#include <optional>

#include "core/ui_types.hpp"
#include "ui/ui_canvas.hpp"

namespace morvelle {

inline constexpr const char* kMenuColumn1Layer = "##morvelle_menu_years";
inline constexpr const char* kMenuColumn2Layer = "##morvelle_menu_groups";
inline constexpr const char* kMenuColumn3Layer = "##morvelle_menu_cards";
inline constexpr const char* kMatrixControlsLayer = "##morvelle_matrix_controls";

// Matrix control range, inclusive.
inline constexpr float kMatrixMin = 0.2f;
inline constexpr float kMatrixMax = 3.0f;

// The menu state kept in ImGui's per-id storage.
struct MenuStorage {
  explicit MenuStorage(ImGuiStorage& storage) : storage_(storage) {}
  bool open() const;
  void set_open(bool open);
  std::uint32_t chosen_year() const; // 0 when none
  void set_chosen_year(std::uint32_t year);
  std::uint32_t chosen_group() const; // 0 when none
  void set_chosen_group(std::uint32_t group);

private:
  ImGuiStorage& storage_;
};

struct MenuOutcome {
  std::optional<std::uint32_t> selection;
  bool close_request = false;
};

// The cascading visual menu above the visual button; applies its closing rules to `storage`.
MenuOutcome draw_visual_menu(UiCanvas& canvas, const Rect& button, std::uint32_t current_visual, MenuStorage storage);

// The three matrix sliders at the bottom left of the window.
void draw_matrix_controls(UiCanvas& canvas, const UiInputs& inputs, UiActions& actions);

} // namespace morvelle
