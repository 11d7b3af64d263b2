/*
 * Drives the tray icon from one table of entries that supplies both the displayed menu and the
 * action for a chosen id. build creates the icon with this object as its handler; later clicks
 * come back through the handler methods and are passed on to the host commands, the overlay looks,
 * the registrar or the shell. The start-up check mark is set from the registrar's answers, first
 * in build and then after each toggle.
 */
#include "core/tray_menu.hpp"

#include "core/window_layout.hpp"

namespace tavrell {
namespace {

constexpr std::string_view tray_id = "tray";
using kind = platform::menu_item::kind;
// Start at log-in: Windows users know it by the system's name; elsewhere it has none.
#ifdef _WIN32
constexpr std::string_view startup_label = "Lancer au démarrage de Windows";
#else
constexpr std::string_view startup_label = "Lancer au démarrage";
#endif

} // namespace

tray_menu::tray_menu(platform::shell& shell, platform::registrar& registrar,
                     host_commands& commands, overlay_looks& looks,
                     std::function<void(int)> exit_now)
    : m_shell(shell), m_registrar(registrar), m_commands(commands), m_looks(looks),
      m_exit_now(std::move(exit_now)) {}

// Order here is display order. Ids of entries with an action must be unique, since a choice runs
// the first match; separators share an empty id and have no action.
const tray_menu::entry tray_menu::entries[]{
    {"open", "Ouvrir le carnet", kind::plain, &tray_menu::open_notebook},
    {"unpin-all", "Détacher tous les overlays", kind::plain, &tray_menu::unpin_all},
    // The way back for an overlay that lets every click through and so has no control left.
    {"overlays-clickable", "Superpositions cliquables", kind::plain,
     &tray_menu::make_overlays_clickable},
    {"", "", kind::separator, nullptr},
    {"startup", startup_label, kind::check, &tray_menu::toggle_startup},
    {"", "", kind::separator, nullptr},
    {"quit", "Quitter", kind::plain, &tray_menu::quit},
};

// The start-up entry is recognised by its action, so its id or label can change without touching
// this loop.
std::vector<platform::menu_item> tray_menu::menu(bool startup_checked) {
  std::vector<platform::menu_item> items;
  for (const auto& e : entries)
    items.push_back({e.kind, std::string(e.id), std::string(e.label),
                     e.action == &tray_menu::toggle_startup && startup_checked});
  return items;
}

// The tray is given a reference to this object, which therefore has to stay at its address while
// the tray exists. On failure m_tray stays empty.
result<void> tray_menu::build(std::span<const std::uint8_t> icon_png) {
  const auto enabled = m_registrar.autostart_enabled();
  platform::tray_settings settings;
  settings.id = std::string(tray_id);
  settings.icon_png = icon_png;
  settings.tooltip = std::string(layout::main_title);
  settings.menu = menu(enabled.ok() && enabled.value()); // a failed question: unchecked
  settings.menu_on_left_click = false;
  auto created = m_shell.create_tray(settings, *this);
  if (!created) return created.error_value();
  m_tray = std::move(created.value());
  return {};
}

void tray_menu::on_left_click() {
  m_commands.show_main_window();
}

// An id that is not in the table has no effect.
void tray_menu::on_menu_item(std::string_view id) {
  for (const auto& e : entries)
    if (e.id == id && e.action) return (this->*e.action)(); // separators do nothing
}

std::string_view tray_menu::id_of(void (tray_menu::*action)()) {
  for (const auto& e : entries)
    if (e.action == action) return e.id;
  return {};
}

void tray_menu::open_notebook() {
  m_commands.show_main_window();
}

// The direct exit runs when the shell refuses the request.
void tray_menu::quit() {
  if (!m_shell.request_exit(0)) m_exit_now(0);
}

void tray_menu::unpin_all() {
  for (const auto& w : m_shell.windows()) {
    if (!is_overlay_label(w->label())) continue;
    auto visible = w->is_visible();
    if (visible.ok() && visible.value()) m_commands.retire_overlay(w); // failed query: skipped
  }
}

void tray_menu::make_overlays_clickable() {
  m_looks.make_all_clickable();
}

// The state is asked for again instead of trusting the displayed mark, as it may have changed
// outside the program. The new mark shows what was achieved: a failed disable leaves it checked, a
// failed enable unchecked. When the question itself fails, enabling is tried.
void tray_menu::toggle_startup() {
  const auto enabled = m_registrar.autostart_enabled();
  bool checked = false;
  if (enabled.ok() && enabled.value())
    checked = !m_registrar.disable_autostart().ok();
  else
    checked = m_registrar.enable_autostart().ok();
  // No icon exists before build has succeeded.
  if (m_tray) (void)m_tray->set_checked(id_of(&tray_menu::toggle_startup), checked);
}

} // namespace tavrell
