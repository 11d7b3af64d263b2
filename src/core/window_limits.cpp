/*
 * Works out sizes and places for windows from the monitors' rectangles, and counts page crashes
 * over a sliding period. Finding the best monitor for a rectangle goes through one scoring
 * routine, fed either with whole screens or with work areas. Nothing here touches a window:
 * results are returned for the caller to apply, and the two placement functions return nothing
 * when the monitor list is empty.
 */
#include "core/window_limits.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavrell {

logical_size clamp_page_size(double width, double height,
                             const std::optional<platform::window_geometry>& where,
                             std::span<const platform::monitor> monitors,
                             const std::optional<platform::monitor>& primary) {
  std::optional<platform::monitor> on = primary;
  if (where) {
    // Widened to 64 bits so that a position plus a size cannot overflow.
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
    // Monitor sizes are physical and the request is logical, hence the division: a work area 3840
    // wide at scale 1.5 allows 2560. Without a known work area the whole monitor counts.
    max_width = std::min(max_width, (known ? on->work_width : on->width) / on->scale_factor);
    max_height = std::min(max_height, (known ? on->work_height : on->height) / on->scale_factor);
  }
  return {std::min(width, max_width), std::min(height, max_height)};
}

bool reload_guard::reload_after_crash(clock::time_point now) {
  if (m_stopped) return false;
  // The latest crash is itself in the list, so the loop stops before emptying it. Crashes at 0, 10
  // and 20 seconds each reload the page; a fourth at 59 stops it for good, while a fourth at 60
  // first drops the one at 0 and still reloads.
  m_crashes.push_back(now);
  while (now - m_crashes.front() >= crash_period)
    m_crashes.pop_front();
  if (m_crashes.size() > max_reloads) m_stopped = true;
  return !m_stopped;
}

namespace {

struct rect {
  std::int64_t x, y, w, h;
};

rect work_area(const platform::monitor& m) {
  if (m.work_width == 0 || m.work_height == 0) return {m.x, m.y, m.width, m.height};
  return {m.work_x, m.work_y, m.work_width, m.work_height};
}

std::int64_t overlap(const rect& a, const rect& b) {
  const auto w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const auto h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared gap between the rectangles, which is enough for comparing. It is 0 when they touch
// or overlap.
std::int64_t distance(const rect& a, const rect& b) {
  const auto dx = std::max<std::int64_t>({b.x - (a.x + a.w), a.x - (b.x + b.w), 0});
  const auto dy = std::max<std::int64_t>({b.y - (a.y + a.h), a.y - (b.y + b.h), 0});
  return dx * dx + dy * dy;
}

// Overlap decides first; distance counts only when neither candidate shows any part of the window.
// On a tie the monitor listed earlier stays. Null only for an empty list.
const platform::monitor* best_for(const rect& win, std::span<const platform::monitor> monitors,
                                  rect (*area)(const platform::monitor&)) {
  const platform::monitor* best = nullptr;
  for (const auto& m : monitors) {
    if (!best) {
      best = &m;
      continue;
    }
    const auto a = area(m), b = area(*best);
    if (overlap(win, a) > overlap(win, b) ||
        (overlap(win, b) == 0 && overlap(win, a) == 0 && distance(win, a) < distance(win, b)))
      best = &m;
  }
  return best;
}

rect whole(const platform::monitor& m) {
  return {m.x, m.y, m.width, m.height};
}

} // namespace

const platform::monitor* home_monitor(std::int64_t x, std::int64_t y, std::int64_t width,
                                      std::int64_t height,
                                      std::span<const platform::monitor> monitors) {
  return best_for(rect{x, y, width, height}, monitors, &whole);
}

monitor_place place_of(const platform::monitor& m) {
  return {m.x, m.y, m.width, m.height, m.scale_factor > 0 ? m.scale_factor : 1.0};
}

std::optional<placement> follow_monitor(const placement& remembered, const monitor_place& from,
                                        std::span<const platform::monitor> monitors) {
  if (monitors.empty()) return std::nullopt;
  const platform::monitor* to = &monitors.front();
  for (const auto& m : monitors)
    if (m.x == from.x && m.y == from.y) to = &m;
  const monitor_place target = place_of(*to);
  if (target == from) return remembered;
  const double ratio = from.scale > 0 ? target.scale / from.scale : 1.0;
  const auto scaled = [&](std::int64_t v) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(v) * ratio));
  };
  placement p;
  p.width = static_cast<std::uint32_t>(std::max<std::int64_t>(1, scaled(remembered.width)));
  p.height = static_cast<std::uint32_t>(std::max<std::int64_t>(1, scaled(remembered.height)));
  // Each axis keeps its distance from the edge the window was nearer to: an overlay 24 pixels
  // from the right edge stays 24 pixels from it on a wider or a scaled monitor.
  const auto along = [&](std::int64_t pos, std::int64_t size, std::int64_t from_start,
                         std::int64_t from_len, std::int64_t to_start, std::int64_t to_len,
                         std::int64_t new_size) {
    // On a 1920 wide monitor at 0, x 1556 and width 340 leave 24 on the right. On a 3840 wide one
    // at 0 with 1.5 times the scale, that becomes 36 and the width 510, so the new x is 3840 - 36
    // - 510 = 3294. Equal distances keep the left or top one.
    const auto before = pos - from_start;
    const auto after = from_start + from_len - (pos + size);
    if (after < before) return to_start + to_len - scaled(after) - new_size;
    return to_start + scaled(before);
  };
  const auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  p.x = clamp32(
      along(remembered.x, remembered.width, from.x, from.width, target.x, target.width, p.width));
  p.y = clamp32(along(remembered.y, remembered.height, from.y, from.height, target.y, target.height,
                      p.height));
  return p;
}

std::optional<placement> keep_on_screen(const platform::window_geometry& g,
                                        std::span<const platform::monitor> monitors) {
  if (monitors.empty() || g.maximized || g.fullscreen) return std::nullopt;
  const rect win{g.x, g.y, g.width, g.height};
  const rect a = work_area(*best_for(win, monitors, &work_area));
  placement p{g.x, g.y, g.width, g.height};
  // Shrinking comes first: with a size no larger than the work area, the upper bound of the clamps
  // below cannot fall under the lower one, which std::clamp requires.
  p.width = static_cast<std::uint32_t>(std::min<std::int64_t>(win.w, a.w));
  p.height = static_cast<std::uint32_t>(std::min<std::int64_t>(win.h, a.h));
  p.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(win.x, a.x, a.x + a.w - p.width));
  p.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(win.y, a.y, a.y + a.h - p.height));
  if (p == placement{g.x, g.y, g.width, g.height}) return std::nullopt;
  return p;
}

} // namespace tavrell
