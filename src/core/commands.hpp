#pragma once
// The four commands the pages call, the overlay windows and the close-request rule.
#include "core/events.hpp"
#include "core/result.hpp"
#include "core/window_layout.hpp"
#include "platform/platform.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrell {

// Where an overlay goes: from the primary monitor's right edge in logical pixels, one row per
// section; nothing without a primary monitor (the system places the window).
std::optional<platform::logical_position>
overlay_position(std::size_t index, const layout::overlay_spec& spec,
                 const std::optional<platform::monitor>& primary);

bool is_overlay_label(std::string_view label); // longer than 7 bytes, starting with "overlay-"

class host_commands {
public:
  // Creates a window on the main thread (with the placed scripts and the geometry memory).
  using window_factory =
      std::function<result<std::shared_ptr<platform::window>>(platform::window_settings)>;
  using tray_access = std::function<platform::tray*()>; // main thread; null before the tray

  host_commands(platform::shell& shell, event_hub& events, window_factory create, tray_access tray);

  // Any thread: window work is carried out on the main thread and waited for.
  result<std::shared_ptr<platform::window>> ensure_overlay(std::string_view key);
  void retire_overlay(const std::shared_ptr<platform::window>& w);
  result<void> pin_section(std::string_view freq);
  void unpin_section(std::string_view freq);
  void show_main_window();
  // Sets every shown overlay on top again (on the main thread; does not wait).
  void keep_overlays_on_top();

  // Main thread.
  void set_tray_tooltip(const std::string& text);
  platform::close_decision on_close_requested(platform::window& w);
  std::shared_ptr<platform::window> find_window(std::string_view label);

private:
  void retire_on_main(const std::shared_ptr<platform::window>& w);

  platform::shell& m_shell;
  event_hub& m_events;
  window_factory m_create;
  tray_access m_tray;
};

} // namespace tavrell
