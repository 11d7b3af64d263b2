#pragma once
// How each overlay sits over the game: click-through and opacity, per overlay, remembered with
// its geometry. Main thread only.
#include "core/events.hpp"
#include "core/window_state.hpp"
#include "platform/platform.hpp"

#include <array>
#include <set>
#include <string>

namespace tavrell {

// The opacities an overlay offers, lowest first; the page's control steps through these.
inline constexpr std::array<double, 8> overlay_opacity_steps{0.3, 0.4, 0.5, 0.6,
                                                             0.7, 0.8, 0.9, 1.0};
// The nearest step to `value` (anything not a finite number: fully opaque).
double snap_opacity(double value);

// The event every page hears when an overlay's look changes:
// {"label": "overlay-daily", "clickThrough": bool, "opacity": number}.
inline constexpr std::string_view overlay_look_event = "overlay-look";

class overlay_looks {
public:
  overlay_looks(platform::shell& shell, window_memory& memory, event_hub& events);

  // A window just created: its remembered look, for an overlay.
  void apply(platform::window& w);
  [[nodiscard]] bridge::json state(const std::string& label) const;

  result<void> set_click_through(platform::window& w, bool value);
  result<void> set_opacity(platform::window& w, double value);

  // Every overlay takes its clicks again.
  void make_all_clickable();
  // Click-through on every overlay, or off on all of them when any already is.
  void toggle_click_through_all();
  // Hides every shown overlay, or shows again those it hid. They stay pinned either way.
  void toggle_overlays_shown();
  // An overlay unpinned while hidden by the key stays hidden when the key shows the others.
  void forget_hidden(const std::string& label) { m_hidden.erase(label); }

private:
  void announce(const std::string& label);

  platform::shell& m_shell;
  window_memory& m_memory;
  event_hub& m_events;
  std::set<std::string> m_hidden; // labels of the overlays the key hid
};

} // namespace tavrell
