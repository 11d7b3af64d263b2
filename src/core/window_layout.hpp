#pragma once
// The windows the host creates: their labels, the main window, one overlay per section and where
// the overlays go.
#include "core/loading_screen.hpp"
#include "platform/platform.hpp"

#include <array>
#include <chrono>
#include <string_view>

namespace tavrell::layout {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view overlay_label_prefix = "overlay-";
inline constexpr std::string_view entry_page = "index.html";
inline constexpr std::string_view main_title = "Tavrell · Carnet de légion";

inline constexpr std::string_view unknown_section_error = "liste inconnue";

inline constexpr platform::rgba window_background{5, 5, 5, 255};
inline constexpr platform::rgba overlay_background{5, 5, 5, 0};

// The sections an overlay window can show; the index orders their placement.
struct overlay_spec {
  std::string_view key;
  std::string_view title;
  double width;
  double height;
};

inline constexpr std::array<overlay_spec, 3> OVERLAY_SPECS{{
    {"daily", "Quotidien", 340, 210},
    {"weekly", "Hebdomadaire", 380, 400},
    {"once", "Une seule fois", 380, 240},
}};

inline constexpr double overlay_min_width = 220;
inline constexpr double overlay_min_height = 38; // the collapsed overlay's height
inline constexpr double overlay_right_margin = 24;
inline constexpr double overlay_top = 90;
inline constexpr double overlay_step = 60;
// Late enough to stay out of the main page's start: the overlays' pages run in its process.
inline constexpr std::chrono::milliseconds overlay_precreate_delay{3000};
// Other always-on-top windows (the game in full screen among them) can push an overlay back:
// every shown overlay is set on top again this often.
inline constexpr std::chrono::milliseconds overlay_on_top_period{2000};

inline platform::window_settings main_window_settings() {
  platform::window_settings s;
  s.label = std::string(main_label);
  s.title = std::string(main_title);
  s.page = std::string(entry_page);
  s.width = 1360;
  s.height = 860;
  s.min_width = 900;
  s.min_height = 600;
  s.centered = true;
  s.visible = false;
  s.decorations = true;
  s.shadow = true;
  s.focused = true;
  s.background = window_background;
  s.loading = &loading_screen::main_look;
  return s;
}

inline platform::window_settings overlay_window_settings(const overlay_spec& spec) {
  platform::window_settings s;
  s.label = std::string(overlay_label_prefix) + std::string(spec.key);
  s.title = "Tavrell · " + std::string(spec.title);
  s.page = std::string(entry_page);
  s.width = spec.width;
  s.height = spec.height;
  s.min_width = overlay_min_width;
  s.min_height = overlay_min_height;
  s.visible = false;
  s.decorations = false;
  s.shadow = true;
  s.always_on_top = true;
  s.skip_taskbar = true;
  s.focused = false;
  s.focusable = false;
  // See-through: the overlay's page paints its own background at the opacity the player chose.
  s.background = overlay_background;
  return s;
}

} // namespace tavrell::layout
