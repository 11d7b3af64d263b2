/*
 * Writes the tray icon to disk, builds a GTK menu from the settings and attaches both to an
 * AppIndicator. A click goes from a widget's "activate" signal to on_activate, which reads the id
 * stored on that widget and passes it to the tray_handler. The handler is held by reference, so it
 * must outlive the tray. m_items finds the same widgets by id for later check mark changes.
 */
#include "tray.hpp"

#include "core/identity.hpp"

#include <fstream>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace tavrell::platform::gtk {
namespace {

// The item's D-Bus name: the identifier with characters an object path allows.
std::string indicator_id() {
  std::string id(identity::identifier);
  // For example, "a.b-c" becomes "a_b_c"; other characters pass unchanged.
  for (char& c : id)
    if (c == '.' || c == '-') c = '_';
  return id;
}

} // namespace

result<std::unique_ptr<gtk_tray>> gtk_tray::create(const tray_settings& settings,
                                                   tray_handler& handler,
                                                   const std::filesystem::path& icon_dir) {
  if (settings.icon_png.empty()) return fail(std::string(identity::missing_icon_error));
  std::error_code ec;
  // The error code only keeps this from throwing: a directory that could not be made shows up as a
  // failed write below.
  std::filesystem::create_directories(icon_dir, ec);
  const std::string icon_name(identity::executable_name);
  {
    std::ofstream out(icon_dir / (icon_name + ".png"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(settings.icon_png.data()),
              static_cast<std::streamsize>(settings.icon_png.size()));
    // Flushing here brings out write errors that the destructor would swallow.
    if (!out.flush())
      return fail("impossible d'écrire l'icône de la zone de notification dans " +
                  icon_dir.string());
  }

  // From here on an early return runs the destructor, which releases whatever has been built.
  std::unique_ptr<gtk_tray> t(new gtk_tray(handler));
  t->m_menu = gtk_menu_new();
  g_object_ref_sink(t->m_menu);
  for (const auto& item : settings.menu) {
    GtkWidget* w = nullptr;
    switch (item.type) {
    case menu_item::kind::separator:
      w = gtk_separator_menu_item_new();
      break;
    case menu_item::kind::check:
      w = gtk_check_menu_item_new_with_label(item.label.c_str());
      // Set before "activate" is connected, so the initial state never reaches the handler.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
      break;
    case menu_item::kind::plain:
      w = gtk_menu_item_new_with_label(item.label.c_str());
      break;
    }
    if (!item.id.empty()) {
      // The widget owns this copy of the id and frees it with g_free.
      g_object_set_data_full(G_OBJECT(w), "tavrell-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(&gtk_tray::on_activate), t.get());
      // With a duplicate id the first widget stays in the map, though both report clicks.
      t->m_items.emplace(item.id, w);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(t->m_menu), w);
    gtk_widget_show(w);
  }

  t->m_indicator =
      app_indicator_new_with_path(indicator_id().c_str(), icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (!t->m_indicator) return fail("impossible de créer l'icône de la zone de notification");
  app_indicator_set_title(t->m_indicator, settings.tooltip.c_str());
  app_indicator_set_menu(t->m_indicator, GTK_MENU(t->m_menu));
  // Indicator hosts open the menu on a left click; a middle click opens the notebook, and the
  // entry "Ouvrir le carnet" does in every case.
  if (auto open = t->m_items.find("open"); open != t->m_items.end())
    app_indicator_set_secondary_activate_target(t->m_indicator, open->second);
  // A new indicator starts passive, so it appears only now, with its title and menu in place.
  app_indicator_set_status(t->m_indicator, APP_INDICATOR_STATUS_ACTIVE);
  return t;
}

gtk_tray::~gtk_tray() {
  if (m_indicator) {
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(m_indicator);
  }
  if (m_menu) g_object_unref(m_menu);
}

void gtk_tray::on_activate(GtkWidget* item, gpointer self) {
  auto* t = static_cast<gtk_tray*>(self);
  if (t->m_setting) return;
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tavrell-id"));
  if (id) t->m_handler.on_menu_item(id);
}

result<void> gtk_tray::set_tooltip(const std::string& text) {
  app_indicator_set_title(m_indicator, text.c_str());
  return {};
}

result<void> gtk_tray::set_checked(std::string_view item_id, bool checked) {
  auto it = m_items.find(item_id);
  if (it == m_items.end() || !GTK_IS_CHECK_MENU_ITEM(it->second))
    return fail("entrée de menu inconnue : " + std::string(item_id));
  // Setting the state emits "activate" again in GTK 3; that one is ours, not the user's.
  m_setting = true;
  // The signal runs inside this call, so the flag need only be up around it; an unchanged state
  // emits nothing.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
  m_setting = false;
  return {};
}

} // namespace tavrell::platform::gtk
