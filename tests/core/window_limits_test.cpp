// Bounds on what a page can do to its window: its size, and reloads after its process died.
#include "core/window_limits.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrell;
using platform::monitor;
using platform::window_geometry;

TEST(WindowLimits, APageSizeIsBoundedByTheWorkAreaOfTheWindowsMonitor) {
  // A 1920 × 1080 primary monitor with a 40 px panel, and a 4K one at scale 2 on its right.
  const std::vector<monitor> monitors{{0, 0, 1920, 1080, 1.0, 0, 0, 1920, 1040},
                                      {1920, 0, 3840, 2160, 2.0, 1920, 0, 3840, 2160}};
  // The fields are width, height, x, y: a window of 340 × 210 at (100, 100). The position alone
  // decides which monitor's limits apply.
  const window_geometry on_first{340, 210, 100, 100};
  const window_geometry on_second{340, 210, 3000, 100};
  const window_geometry off_screen{340, 210, -5000, -5000};
  struct row {
    const char* what;
    double width, height;
    std::optional<window_geometry> where;
    std::vector<monitor> monitors;
    double expected_width, expected_height;
  };
  // Limits are in logical pixels: the second monitor's 3840 × 2160 at scale 2 allows 1920 × 1080,
  // while the first allows 1920 × 1040 because of its panel. Width and height are bounded
  // separately, so 30000 × 500 becomes 1920 × 500. A monitor whose work area is left at zero
  // counts with its full size.
  const row rows[] = {
      {"a size that fits is kept", 380, 38, on_first, monitors, 380, 38},
      {"too large on the first", 30000, 30000, on_first, monitors, 1920, 1040},
      {"too large on the second, logical", 30000, 30000, on_second, monitors, 1920, 1080},
      {"on no monitor: the primary", 30000, 500, off_screen, monitors, 1920, 500},
      {"unknown place: the primary", 500, 30000, std::nullopt, monitors, 500, 1040},
      {"no work area known: the whole monitor",
       30000,
       30000,
       on_first,
       {{0, 0, 1280, 720, 1.0}},
       1280,
       720},
      {"no monitor at all: the named maximum",
       30000,
       30000,
       std::nullopt,
       {},
       max_window_side,
       max_window_side},
  };
  for (const auto& r : rows) {
    // The first monitor serves as the primary. With an empty list there is none, and
    // `max_window_side` is the remaining bound.
    const std::optional<monitor> primary =
        r.monitors.empty() ? std::nullopt : std::optional<monitor>(r.monitors[0]);
    const auto size = clamp_page_size(r.width, r.height, r.where, r.monitors, primary);
    EXPECT_EQ(size.width, r.expected_width) << r.what;
    EXPECT_EQ(size.height, r.expected_height) << r.what;
  }
}

TEST(WindowLimits, APageThatKeepsCrashingIsReloadedAFewTimesThenLeftDown) {
  using namespace std::chrono_literals;
  // The guard is handed its times, so the test can cover an hour without waiting.
  const auto t0 = reload_guard::clock::time_point{} + 1h;

  reload_guard spread;
  // Crashes exactly one `crash_period` apart never add up to a refusal.
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(spread.reload_after_crash(t0 + i * reload_guard::crash_period)) << i;

  reload_guard burst;
  for (std::size_t i = 0; i < reload_guard::max_reloads; ++i)
    EXPECT_TRUE(burst.reload_after_crash(t0 + i * 1s)) << i;
  // The allowed reloads were used up one second apart, so the next crash is refused; after that
  // even a long quiet time doesn't bring reloads back.
  EXPECT_FALSE(burst.reload_after_crash(t0 + 5s));
  EXPECT_FALSE(burst.reload_after_crash(t0 + 1h)) << "stays down";
}

} // namespace

namespace {

using tavrell::keep_on_screen;
using tavrell::placement;
using tavrell::platform::monitor;
using tavrell::platform::window_geometry;

TEST(KeepOnScreen, BringsEveryWindowWhollyOntoAWorkAreaThatIsThere) {
  // A laptop panel with a task bar at the bottom, and a larger screen to its right at 1.5×.
  const monitor laptop{0, 0, 1920, 1080, 1.0, 0, 0, 1920, 1040};
  // No work area is given, so the whole monitor counts, starting at y = -200.
  const monitor right{1920, -200, 2560, 1440, 1.5};
  const std::vector<monitor> both{laptop, right};
  const std::vector<monitor> only_laptop{laptop};
  // A window's geometry lists width and height first, while a `placement` lists x and y first. An
  // empty result means that the window is to be left where it is. The window at (100, 1000) would
  // end at 1210, below the work area's 1040, so it moves up to 830. The one at (1800, -250) ends
  // at y = -40, above the laptop's top edge, so it overlaps the right screen alone and is pulled
  // to that screen's corner.
  struct row {
    const char* name;
    window_geometry g;
    std::vector<monitor> monitors;
    std::optional<placement> expected;
  } rows[] = {
      {"whole on the laptop: left alone", {340, 210, 1556, 90}, both, std::nullopt},
      {"whole on the right screen: left alone", {340, 210, 4000, 0}, both, std::nullopt},
      {"its screen unplugged: to the nearest edge of the laptop",
       {340, 210, 4000, 0},
       only_laptop,
       placement{1920 - 340, 0, 340, 210}},
      {"half off the bottom: above the task bar",
       {340, 210, 100, 1000},
       only_laptop,
       placement{100, 1040 - 210, 340, 210}},
      {"mostly on the right screen: stays there, pulled inside it",
       {340, 210, 1800, -250},
       both,
       placement{1920, -200, 340, 210}},
      {"larger than the work area: shrunk to it",
       {2560, 1440, 0, 0},
       only_laptop,
       placement{0, 0, 1920, 1040}},
      {"far to the upper left", {340, 210, -9000, -9000}, both, placement{0, 0, 340, 210}},
      {"maximized: the system's business", {1920, 1040, -8, -8, true}, both, std::nullopt},
      {"no monitor known", {340, 210, -9000, 0}, {}, std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ(keep_on_screen(r.g, r.monitors), r.expected) << r.name;
}

// The remembered placement is in physical pixels and is read relative to the monitor it was saved
// on, so that monitor is passed along with the current list.
TEST(FollowMonitor, AWindowKeepsItsPlaceOnItsMonitorThroughResolutionScaleAndUnplugging) {
  using tavrell::follow_monitor;
  using tavrell::place_of;
  const monitor laptop{0, 0, 1920, 1080, 1.0};
  const monitor laptop_wider{0, 0, 2560, 1440, 1.0};
  const monitor laptop_scaled{0, 0, 1920, 1080, 1.5};
  const monitor right{1920, 0, 2560, 1440, 1.5};
  // An overlay in the upper right corner, 24 pixels from the right edge.
  const placement corner{1556, 90, 340, 210};
  // On each axis the distance to the nearer edge is kept. The corner overlay has 1920 - 1556 - 340
  // = 24 pixels on its right, so at width 2560 it goes to 2196. At scale 1.5 everything grows
  // together: 24 becomes 36, 340 becomes 510 and 90 becomes 135. The low window has 1080 - 900 -
  // 100 = 80 pixels below it, which gives y = 1260 on the taller monitor. Moving from the
  // unplugged 1.5 screen to the laptop divides by 1.5 and ends at `corner` again.
  struct row {
    const char* name;
    placement remembered;
    monitor from;
    std::vector<monitor> now;
    std::optional<placement> expected;
  } rows[] = {
      {"its monitor as it was: where it was", corner, laptop, {laptop, right}, corner},
      {"a higher resolution: still 24 pixels from the right edge",
       corner,
       laptop,
       {laptop_wider},
       placement{2560 - 24 - 340, 90, 340, 210}},
      {"a larger scale: the same logical size and distances",
       corner,
       laptop,
       {laptop_scaled},
       placement{1920 - 36 - 510, 135, 510, 315}},
      {"its monitor unplugged: the first monitor, at its scale, same distances",
       placement{1920 + 2560 - 36 - 510, 135, 510, 315},
       right,
       {laptop},
       corner},
      {"near the bottom left: keeps its distance from the bottom",
       placement{100, 900, 340, 100},
       laptop,
       {laptop_wider},
       placement{100, 1440 - 80 - 100, 340, 100}},
      {"no monitor known", corner, laptop, {}, std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ(follow_monitor(r.remembered, place_of(r.from), r.now), r.expected) << r.name;
}

} // namespace
