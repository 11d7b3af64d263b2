#pragma once
// The lasting registrations on a freedesktop system, for the current user: the URL scheme as a
// desktop entry made the default handler of x-scheme-handler/<scheme>, and start at log-in as
// an autostart desktop entry.
//
// A copy installed by the system's package manager comes with its own entry in a system
// folder (/usr/share/applications). That copy writes no per-user scheme entry (the system one
// serves, and a user one of the same name would shadow it) and starts at log-in by the command
// name the system entry uses, so nothing in the user's folders names a path the package owns.
// Every entry written carries TryExec: once the program is gone, desktops ignore the entry.
#include "platform/platform.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrell::platform::gtk {

// The Exec value for `program` followed by raw field codes/arguments: the path always quoted,
// with the characters the desktop entry format reserves escaped.
std::string exec_line(std::string_view program, std::string_view rest);

struct registrar_paths {
  std::filesystem::path applications;                     // $XDG_DATA_HOME/applications
  std::filesystem::path autostart;                        // $XDG_CONFIG_HOME/autostart
  std::filesystem::path mimeapps;                         // $XDG_CONFIG_HOME/mimeapps.list
  std::vector<std::filesystem::path> system_applications; // $XDG_DATA_DIRS/applications
};

// The system folders where an installed copy's desktop entry may be.
std::vector<std::filesystem::path> system_applications_directories();

class desktop_registrar final : public registrar {
public:
  desktop_registrar(registrar_paths paths, std::string executable);

  result<void> register_url_scheme() override;
  result<bool> autostart_enabled() override;
  result<void> enable_autostart() override;
  result<void> disable_autostart() override;

  std::filesystem::path scheme_entry() const;
  std::filesystem::path autostart_entry() const;
  // The command the system's own entry for this program starts it with ("tavrell-checklist"),
  // when that entry starts this very executable; empty for a copy not installed system-wide.
  std::string installed_command() const;

private:
  registrar_paths m_paths;
  std::string m_exe;
};

} // namespace tavrell::platform::gtk
