#pragma once
// Global keys on X11: a passive grab of each key on the root window, through GDK's X display.
// A Wayland session offers no such grab to a program; there, nothing is available.
#include "core/result.hpp"
#include "toolkit_types.hpp"

#include <functional>
#include <map>
#include <string>

namespace tavrell::platform::gtk {

class x11_hotkeys {
public:
  x11_hotkeys() = default;
  ~x11_hotkeys();
  x11_hotkeys(const x11_hotkeys&) = delete;
  x11_hotkeys& operator=(const x11_hotkeys&) = delete;

  [[nodiscard]] bool available() const; // main thread, once GTK runs
  result<void> bind(const std::string& id, const std::string& accelerator,
                    std::function<void()> on_press);

  static int on_event(GdkXEvent* xevent, GdkEvent* event, void* self); // the X event filter

private:
  struct grab {
    std::string accelerator;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    std::function<void()> on_press;
  };
  std::map<std::string, grab> m_grabs; // by id
  bool m_filtering = false;
};

} // namespace tavrell::platform::gtk
