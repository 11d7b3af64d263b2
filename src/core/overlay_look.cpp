/*
 * Applies, changes and announces the look of overlay windows, with the window memory as the one
 * source for click-through and opacity. Each setter updates the memory before announcing, because
 * the announced state is read back from there. Hiding by key is separate: it is tracked only in
 * m_hidden, for as long as this object lives.
 */
#include "core/overlay_look.hpp"

#include "core/commands.hpp"

#include <cmath>

namespace tavrell {

// Out-of-range values land on the ends: 0.1 gives 0.3 and 5 gives 1.0, while 0.62 gives 0.6.
double snap_opacity(double value) {
  if (!std::isfinite(value)) return 1.0;
  double best = overlay_opacity_steps.back();
  for (const double step : overlay_opacity_steps)
    if (std::abs(step - value) < std::abs(best - value)) best = step;
  return best;
}

overlay_looks::overlay_looks(platform::shell& shell, window_memory& memory, event_hub& events)
    : m_shell(shell), m_memory(memory), m_events(events) {}

void overlay_looks::apply(platform::window& w) {
  if (!is_overlay_label(w.label())) return;
  const auto r = m_memory.find(w.label());
  if (!r) return;
  if (r->click_through) (void)w.set_click_through(true);
}

bridge::json overlay_looks::state(const std::string& label) const {
  const auto r = m_memory.find(label);
  return bridge::json{{"label", label},
                      {"clickThrough", r ? r->click_through : false},
                      {"opacity", r ? snap_opacity(r->opacity) : 1.0}};
}

result<void> overlay_looks::set_click_through(platform::window& w, bool value) {
  // The window goes first: if it refuses, nothing is remembered or announced.
  if (auto r = w.set_click_through(value); !r) return r;
  m_memory.set_click_through(w.label(), value);
  announce(w.label());
  return {};
}

result<void> overlay_looks::set_opacity(platform::window& w, double value) {
  // The page fades its own background and keeps its text opaque: the window itself stays as it
  // is, see-through where the page paints nothing.
  m_memory.set_opacity(w.label(), snap_opacity(value));
  announce(w.label());
  return {};
}

void overlay_looks::make_all_clickable() {
  for (const auto& w : m_shell.windows())
    if (is_overlay_label(w->label())) (void)set_click_through(*w, false);
}

void overlay_looks::toggle_click_through_all() {
  // The choice is made in a pass of its own, before any window changes, so all overlays end up
  // alike: with one of three click-through, all three are turned off.
  bool any = false;
  for (const auto& w : m_shell.windows()) {
    if (!is_overlay_label(w->label())) continue;
    const auto r = m_memory.find(w->label());
    any = any || (r && r->click_through);
  }
  for (const auto& w : m_shell.windows())
    if (is_overlay_label(w->label())) (void)set_click_through(*w, !any);
}

void overlay_looks::toggle_overlays_shown() {
  if (!m_hidden.empty()) {
    for (const auto& w : m_shell.windows())
      if (m_hidden.contains(w->label())) (void)w->show();
    m_hidden.clear();
    return;
  }
  for (const auto& w : m_shell.windows()) {
    if (!is_overlay_label(w->label())) continue;
    auto shown = w->is_visible();
    // Only overlays that were visible and did hide are recorded, so the next press does not show
    // one that was already hidden.
    if (shown && shown.value() && w->hide()) m_hidden.insert(w->label());
  }
}

void overlay_looks::announce(const std::string& label) {
  m_events.emit_here(std::string(overlay_look_event), state(label));
}

} // namespace tavrell
