#include "core/window_limits.hpp"

#include <algorithm>
#include <cstdint>

namespace tavrell {

logical_size clamp_page_size(double width, double height,
                             const std::optional<platform::window_geometry>& where,
                             std::span<const platform::monitor> monitors,
                             const std::optional<platform::monitor>& primary) {
  std::optional<platform::monitor> on = primary;
  if (where) {
    const std::int64_t cx = std::int64_t{where->x} + where->width / 2;
    const std::int64_t cy = std::int64_t{where->y} + where->height / 2;
    for (const auto& m : monitors)
      if (m.x <= cx && cx < std::int64_t{m.x} + m.width && m.y <= cy &&
          cy < std::int64_t{m.y} + m.height) {
        on = m;
        break;
      }
  }
  double max_width = max_window_side;
  double max_height = max_window_side;
  if (on && on->scale_factor > 0) {
    const bool known = on->work_width > 0 && on->work_height > 0;
    max_width = std::min(max_width, (known ? on->work_width : on->width) / on->scale_factor);
    max_height = std::min(max_height, (known ? on->work_height : on->height) / on->scale_factor);
  }
  return {std::min(width, max_width), std::min(height, max_height)};
}

bool reload_guard::reload_after_crash(clock::time_point now) {
  if (m_stopped) return false;
  m_crashes.push_back(now);
  while (now - m_crashes.front() >= crash_period)
    m_crashes.pop_front();
  if (m_crashes.size() > max_reloads) m_stopped = true;
  return !m_stopped;
}

} // namespace tavrell
