#pragma once
// The notification-area icon as a StatusNotifier item (Ayatana AppIndicator) with its menu.
// Hosts that show the item's title use it as the tooltip.
#include "gobject.hpp"
#include "platform/platform.hpp"
#include "toolkit_types.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace tavrell::platform::gtk {

class gtk_tray final : public tray {
public:
  // Main thread. `icon_dir` receives the icon as a file (indicator hosts load icons by name).
  static result<std::unique_ptr<gtk_tray>> create(const tray_settings& settings,
                                                  tray_handler& handler,
                                                  const std::filesystem::path& icon_dir);
  ~gtk_tray() override;
  gtk_tray(const gtk_tray&) = delete;
  gtk_tray& operator=(const gtk_tray&) = delete;

  result<void> set_tooltip(const std::string& text) override;
  result<void> set_checked(std::string_view item_id, bool checked) override;

private:
  explicit gtk_tray(tray_handler& handler) : m_handler(handler) {}
  static void on_activate(GtkWidget* item, gpointer self);

  tray_handler& m_handler;
  AppIndicator* m_indicator = nullptr;
  GtkWidget* m_menu = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> m_items;
  bool m_setting = false; // a check mark set by the program, not a click
};

} // namespace tavrell::platform::gtk
