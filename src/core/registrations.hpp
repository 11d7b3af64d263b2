#pragma once
// The Windows registrations over an abstract registry: the custom URL scheme under
// Software\Classes and start with Windows under the Run and StartupApproved\Run keys.
#include "platform/platform.hpp"

#include <string>
#include <string_view>

namespace tavrell {

inline constexpr std::string_view run_key = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr std::string_view startup_approved_key =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)";

// The executable's path without the extended-length prefix \\?\.
std::string display_path(std::string_view executable_path);

class registry_registrar : public platform::registrar {
public:
  registry_registrar(platform::registry& registry, std::string_view executable_path);

  result<void> register_url_scheme() override;
  result<bool> autostart_enabled() override;
  result<void> enable_autostart() override;
  result<void> disable_autostart() override;

private:
  platform::registry& m_registry;
  std::string m_exe;
};

} // namespace tavrell
