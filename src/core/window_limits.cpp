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

std::optional<placement> keep_on_screen(const platform::window_geometry& g,
                                        std::span<const platform::monitor> monitors) {
  if (monitors.empty() || g.maximized || g.fullscreen) return std::nullopt;
  struct rect {
    std::int64_t x, y, w, h;
  };
  const auto area = [](const platform::monitor& m) {
    if (m.work_width == 0 || m.work_height == 0) return rect{m.x, m.y, m.width, m.height};
    return rect{m.work_x, m.work_y, m.work_width, m.work_height};
  };
  const rect win{g.x, g.y, g.width, g.height};
  const auto overlap = [&](const rect& a) {
    const auto w = std::min(win.x + win.w, a.x + a.w) - std::max(win.x, a.x);
    const auto h = std::min(win.y + win.h, a.y + a.h) - std::max(win.y, a.y);
    return w > 0 && h > 0 ? w * h : 0;
  };
  const auto distance = [&](const rect& a) {
    const auto dx = std::max<std::int64_t>({a.x - (win.x + win.w), win.x - (a.x + a.w), 0});
    const auto dy = std::max<std::int64_t>({a.y - (win.y + win.h), win.y - (a.y + a.h), 0});
    return dx * dx + dy * dy;
  };
  const platform::monitor* best = &monitors.front();
  for (const auto& m : monitors) {
    const auto a = area(m), b = area(*best);
    if (overlap(a) > overlap(b) ||
        (overlap(b) == 0 && overlap(a) == 0 && distance(a) < distance(b)))
      best = &m;
  }
  const rect a = area(*best);
  placement p{g.x, g.y, g.width, g.height};
  p.width = static_cast<std::uint32_t>(std::min<std::int64_t>(win.w, a.w));
  p.height = static_cast<std::uint32_t>(std::min<std::int64_t>(win.h, a.h));
  p.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(win.x, a.x, a.x + a.w - p.width));
  p.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(win.y, a.y, a.y + a.h - p.height));
  if (p == placement{g.x, g.y, g.width, g.height}) return std::nullopt;
  return p;
}

} // namespace tavrell
