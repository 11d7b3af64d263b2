#pragma once
// What a page may do to its window: how large it may make it (a page asking for 30,000 ×
// 30,000 pixels kills its web process), and how often a page whose process died is loaded
// again (a page that kills its process each time must not be restarted in a loop).
#include "platform/platform.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <span>

namespace tavrell {

// Logical pixels per side, whatever the monitors say: larger than any screen in use, far
// below the sizes that make a web process give up.
inline constexpr double max_window_side = 8192;

struct logical_size {
  double width = 0;
  double height = 0;
};

// `width` × `height` (logical pixels, asked by a page) bounded by the work area of the monitor
// that holds the centre of `where` (the primary monitor when none does, or when `where` is
// unknown) and by `max_window_side`.
logical_size clamp_page_size(double width, double height,
                             const std::optional<platform::window_geometry>& where,
                             std::span<const platform::monitor> monitors,
                             const std::optional<platform::monitor>& primary);

struct placement {
  std::int32_t x = 0; // outer position, physical pixels
  std::int32_t y = 0;
  std::uint32_t width = 0; // inner size, physical pixels
  std::uint32_t height = 0;
  bool operator==(const placement&) const = default;
};

// The monitor a window was on, as remembered with its place: physical pixels.
struct monitor_place {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool operator==(const monitor_place&) const = default;
};

// The monitor that shows most of the rectangle, or the nearest one when none shows any of it;
// null when there is no monitor.
const platform::monitor* home_monitor(std::int64_t x, std::int64_t y, std::int64_t width,
                                      std::int64_t height,
                                      std::span<const platform::monitor> monitors);
monitor_place place_of(const platform::monitor& m);

// Where a window remembered at `remembered` on the monitor `from` goes now: on the monitor at
// the same origin (its resolution or scale may have changed), else on the first monitor the
// system lists; at the same distances from that monitor's nearer edges and at the same
// logical size, both scaled by the ratio of the two monitors' scales. Unchanged when `from` is
// still there as it was; nothing when there is no monitor.
std::optional<placement> follow_monitor(const placement& remembered, const monitor_place& from,
                                        std::span<const platform::monitor> monitors);

// Where a window of geometry `g` goes so that all of it is on a visible work area: the monitor
// that shows most of it (the nearest one when none shows any), shrunk to that work area if it
// is larger. Nothing when it is already whole on a monitor, or when there is no monitor.
std::optional<placement> keep_on_screen(const platform::window_geometry& g,
                                        std::span<const platform::monitor> monitors);

// Decides, crash after crash, whether a window's page is loaded again. One per window.
class reload_guard {
public:
  using clock = std::chrono::steady_clock;
  // More crashes than this within `crash_period` and the page stays down.
  static constexpr std::size_t max_reloads = 3;
  static constexpr std::chrono::seconds crash_period{60};

  // The page's process died at `now`: true to reload it, false to stop and show an error.
  // Once false, always false: nothing has changed that would make the next load fare better.
  bool reload_after_crash(clock::time_point now);

private:
  std::deque<clock::time_point> m_crashes; // within crash_period of the latest
  bool m_stopped = false;
};

} // namespace tavrell
