#pragma once
// The notification-area icon: its menu, and what a click or a menu entry does.
#include "core/commands.hpp"
#include "core/overlay_look.hpp"
#include "platform/platform.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tavrell {

class tray_menu : public platform::tray_handler {
public:
  // `exit_now` runs the exit clean-up and ends the process with the given code; used only when
  // the shell cannot take the exit request.
  tray_menu(platform::shell& shell, platform::registrar& registrar, host_commands& commands,
            overlay_looks& looks, std::function<void(int)> exit_now);

  // The menu as the platform tray shows it, top to bottom.
  static std::vector<platform::menu_item> menu(bool startup_checked);

  // Main thread: asks whether start at log-in is enabled, then creates the icon with its menu.
  result<void> build(std::span<const std::uint8_t> icon_png);
  platform::tray* icon() { return m_tray.get(); }

  void on_left_click() override;
  void on_menu_item(std::string_view id) override;

private:
  // One line of the menu and what choosing it does (nothing for a separator). The table of these
  // in tray_menu.cpp is the whole menu: the platform trays show it, and a choice is looked up in
  // it by id.
  struct entry {
    std::string_view id;
    std::string_view label;
    platform::menu_item::kind kind;
    void (tray_menu::*action)();
  };
  static const entry entries[];
  static std::string_view id_of(void (tray_menu::*action)());

  void open_notebook();
  void unpin_all();
  void make_overlays_clickable();
  void toggle_startup();
  void quit();

  platform::shell& m_shell;
  platform::registrar& m_registrar;
  host_commands& m_commands;
  overlay_looks& m_looks;
  std::function<void(int)> m_exit_now;
  std::unique_ptr<platform::tray> m_tray;
};

} // namespace tavrell
