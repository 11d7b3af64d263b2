#pragma once
// Who the program is to the system: names, the URL scheme, the arguments it answers to, and the
// texts of the errors that stop it.
#include "tavrell_version.h"

#include <string_view>

namespace tavrell::identity {

inline constexpr std::string_view product_name = "Tavrell Checklist";
inline constexpr std::string_view version = TAVRELL_VERSION_STRING;
inline constexpr std::string_view identifier = "fr.tavrell.checklist";
inline constexpr std::string_view executable_name = "tavrell-checklist";
inline constexpr std::string_view description = "Carnet de légion Tavrell pour AION 2";
inline constexpr std::string_view url_scheme = "tavrell-checklist";

// The one argument that prints the version instead of starting.
inline constexpr std::string_view version_argument = "--version";

// Start with Windows: the entry is named after the product and launches with one argument.
inline constexpr std::string_view autostart_entry = product_name;
inline constexpr std::string_view startup_argument = "--demarrage";

inline constexpr std::string_view window_state_file = ".window-state.json";
inline constexpr std::string_view hotkeys_file = "hotkeys.json";

inline constexpr std::string_view startup_error = "erreur au lancement de l'appli";
inline constexpr std::string_view missing_icon_error = "icône de l'appli manquante";

} // namespace tavrell::identity
