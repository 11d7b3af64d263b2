#pragma once
// The single-instance guard's names and the codes a later launch sends the running instance.
// The Windows installer's helper uses them too, to ask a running copy to quit.
#include <cstdint>
#include <string_view>

namespace tavrell::instance_guard {

// Windows names these objects; other backends reuse the names for their lock and socket.
inline constexpr std::string_view mutex_name = "fr.tavrell.checklist-sim";
inline constexpr std::string_view window_class = "fr.tavrell.checklist-sic";
inline constexpr std::string_view window_title = "fr.tavrell.checklist-siw";

// A later launch hands over its command line.
inline constexpr std::uint32_t second_instance_code = 1542;
// Asks the running instance to quit as "Quitter" does (the installer sends it before replacing
// the files); no payload.
inline constexpr std::uint32_t quit_request_code = 1543;

} // namespace tavrell::instance_guard
