#pragma once
// The program's identity and fixed configuration, compiled in.
#include "platform/platform.hpp"
#include "tavrell_version.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace tavrell::identity {

inline constexpr std::string_view product_name = "Tavrell Checklist";
inline constexpr std::string_view version = TAVRELL_VERSION_STRING;
inline constexpr std::string_view identifier = "fr.tavrell.checklist";
inline constexpr std::string_view executable_name = "tavrell-checklist";
inline constexpr std::string_view description = "Carnet de légion Tavrell pour AION 2";
inline constexpr std::string_view company_name = "Légion Tavrell";
inline constexpr std::string_view url_scheme = "tavrell-checklist";

// Single-instance guard objects (Windows names them; other backends may reuse the identifier).
inline constexpr std::string_view instance_mutex = "fr.tavrell.checklist-sim";
inline constexpr std::string_view instance_window_class = "fr.tavrell.checklist-sic";
inline constexpr std::string_view instance_window_title = "fr.tavrell.checklist-siw";
inline constexpr std::uint32_t second_instance_code = 1542;
// Asks the running instance to quit as "Quitter" does (the installer sends it before replacing
// the files); no payload.
inline constexpr std::uint32_t quit_request_code = 1543;
// The one argument that prints the version instead of starting.
inline constexpr std::string_view version_argument = "--version";

// Start with Windows: the entry is named after the product and launches with one argument.
inline constexpr std::string_view autostart_entry = product_name;
inline constexpr std::string_view startup_argument = "--demarrage";

inline constexpr std::string_view window_state_file = ".window-state.json";

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view overlay_label_prefix = "overlay-";
inline constexpr std::string_view entry_page = "index.html";
inline constexpr std::string_view main_title = "Tavrell · Carnet de légion";

inline constexpr std::string_view tray_id = "tray";
inline constexpr std::string_view tray_tooltip = main_title;

inline constexpr std::string_view startup_error = "erreur au lancement de l'appli";
inline constexpr std::string_view missing_icon_error = "icône de l'appli manquante";
inline constexpr std::string_view unknown_section_error = "liste inconnue";

inline constexpr platform::rgba window_background{5, 5, 5, 255};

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
inline constexpr std::chrono::milliseconds overlay_precreate_delay{400};

// The labels the host ever gives a window ("main" and one per overlay section).
inline constexpr std::array<std::string_view, 4> window_labels{"main", "overlay-daily",
                                                               "overlay-weekly", "overlay-once"};

// Content security policy of every HTML page, before the host's own script-src.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; "
    "img-src 'self' data: https://cdn.discordapp.com; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost ws: wss: http: https:";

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
  s.background = window_background;
  return s;
}

} // namespace tavrell::identity
