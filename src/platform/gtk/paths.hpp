#pragma once
// Where the program keeps its things for the current user (XDG base directories).
#include "core/result.hpp"

#include <filesystem>

namespace tavrell::platform::gtk {

std::filesystem::path config_directory();       // $XDG_CONFIG_HOME/fr.tavrell.checklist
std::filesystem::path data_directory();         // $XDG_DATA_HOME/fr.tavrell.checklist
std::filesystem::path cache_directory();        // $XDG_CACHE_HOME/fr.tavrell.checklist
std::filesystem::path applications_directory(); // $XDG_DATA_HOME/applications
std::filesystem::path autostart_directory();    // $XDG_CONFIG_HOME/autostart
std::filesystem::path mimeapps_file();          // $XDG_CONFIG_HOME/mimeapps.list

// A folder only this user can enter, for the single-instance lock and socket: $XDG_RUNTIME_DIR
// when it is set and safe, otherwise a folder of our own under the cache directory.
result<std::filesystem::path> runtime_directory();

result<std::filesystem::path> executable_path(); // this program, symbolic links resolved

} // namespace tavrell::platform::gtk
