/*
 * Shows a notification as a balloon on the shell's current tray icon, and fails when there is
 * none.
 */
#include "notifier.hpp"

#include "shell.hpp"
#include "tray.hpp"

namespace tavrell::platform::win32 {

result<void> win32_notifier::notify(const std::string& title, const std::string& body) {
  win32_tray* icon = m_shell.tray_icon();
  if (!icon) return fail("pas d'icône dans la zone de notification");
  return icon->show_balloon(title, body);
}

} // namespace tavrell::platform::win32
