/*
 * Checks window_memory, which keeps window geometry and look by label, turns them into JSON text
 * and applies them to windows again. The tests feed it through observe and the look setters, then
 * inspect it through find, through a serialize and parse round trip, or through save and load on
 * disk. Restoring is judged on a fake window that lists the calls it received, so their order
 * counts as well as their values. Monitors are plain values handed in by the tests, which lets a
 * screen vanish between observing and restoring.
 */
#include "core/window_state.hpp"
#include "fake_platform.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace tavrell;

// Fields are x, y, width, height and scale. Together with right_screen this makes a desktop of
// 1920 + 2560 = 4480 pixels across, with columns 0 to 1919 on this one.
const platform::monitor left_screen{0, 0, 1920, 1080, 1.0};
const platform::monitor right_screen{1920, 0, 2560, 1440, 1.25};

TEST(WindowMemory, WritesMembersInOrderWithTwoSpaceIndentation) {
  window_memory m;
  // The observed values carry no previous position. As the window is not maximized, prev_x and
  // prev_y are taken from x and y, hence 280 and 110 twice in the text below.
  m.observe("main", {1360, 860, 280, 110, false, true, true, false});
  EXPECT_EQ(m.serialize(), R"({
  "main": {
    "width": 1360,
    "height": 860,
    "x": 280,
    "y": 110,
    "prev_x": 280,
    "prev_y": 110,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false,
    "click_through": false,
    "opacity": 1.0
  }
})");
  EXPECT_EQ(window_memory::parse(m.serialize()).find("main"), m.find("main"));
}

TEST(WindowMemory, ReadsFilesOfEarlierReleasesAndKeepsTheLookOfOverlays) {
  // Written before overlays had a look: still read, with the defaults.
  const auto old = window_memory::parse(R"({"overlay-daily": {"width": 380, "height": 300,
      "x": 10, "y": 20, "prev_x": 10, "prev_y": 20, "maximized": false, "visible": true,
      "decorated": false, "fullscreen": false}})");
  ASSERT_TRUE(old.find("overlay-daily"));
  EXPECT_EQ(old.find("overlay-daily")->width, 380u);
  EXPECT_FALSE(old.find("overlay-daily")->click_through);
  EXPECT_EQ(old.find("overlay-daily")->opacity, 1.0);

  window_memory m;
  m.observe("overlay-daily", {380, 300, 10, 20, false, true, false, false});
  m.set_click_through("overlay-daily", true);
  m.set_opacity("overlay-daily", 0.3);
  // The height shrinks from 300 to 38 as well. An observation replaces the geometry but must leave
  // click_through and opacity alone, since it carries neither.
  m.observe("overlay-daily", {380, 38, 15, 25, false, true, false, false}); // moved: look stays
  const auto back = window_memory::parse(m.serialize()).find("overlay-daily");
  ASSERT_TRUE(back);
  EXPECT_EQ(back, m.find("overlay-daily"));
  EXPECT_TRUE(back->click_through);
  EXPECT_EQ(back->opacity, 0.3);

  // A look value out of range costs only itself.
  for (const char* bad :
       {R"("opacity": 0)", R"("opacity": 7)", R"("opacity": "half")", R"("click_through": 1)"}) {
    // The record is complete apart from the appended piece, so a failed find could only come from
    // that piece. Both look fields are checked in each round: the bad one must fall back to its
    // default and the other must stay at it.
    const auto r = window_memory::parse(std::string(R"({"overlay-daily": {"width": 1,
        "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false,
        "visible": true, "decorated": false, "fullscreen": false, )") +
                                        bad + "}}")
                       .find("overlay-daily");
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->opacity, 1.0) << bad;
    EXPECT_FALSE(r->click_through) << bad;
  }
}

// Covers text that is not JSON, JSON that is not an object, and records with a negative size, a
// wrong type, missing members or a number out of range: 3000000000 is past 2147483647, the largest
// signed 32-bit value. None may throw or leave a partial record, so the result serializes as an
// empty object.
TEST(WindowMemory, MalformedContentGivesAnEmptyMemory) {
  const char* inputs[] = {
      "{not json",
      "[]",
      "",
      R"({"main": {"width": -1, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 1, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": "no", "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 1}})",
      R"({"main": {"width": 1, "height": 1, "x": 3000000000, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
  };
  for (const char* input : inputs)
    EXPECT_EQ(window_memory::parse(input).serialize(), "{}") << input;
}

// One restore case: what was remembered, which monitors are connected now, and the exact calls the
// window should receive, in order.
struct restore_row {
  const char* name;
  window_record record;
  std::vector<platform::monitor> monitors;
  std::vector<std::string> calls;
};

TEST(WindowMemory, RestoresPositionOnAConnectedMonitorAndASizeThatFits) {
  // A position is applied only if part of the window would land on a monitor: x -700 with width
  // 800 leaves 100 pixels visible and counts, while x 4000 on a 1920 wide desktop does not, so
  // only the size is set. Sizes are capped at the whole desktop, so 4000 fits within 4480 but
  // 30000 becomes 1920 on one screen. With no monitors there is no position to trust and the cap
  // is 8192. An empty record causes no calls.
  const restore_row rows[] = {
      {"on the left screen",
       {800, 600, 100, 100, 100, 100},
       {left_screen},
       {"set_outer_position 100 100", "set_inner_size 800 600"}},
      {"on the right screen",
       {800, 600, 2000, 50, 2000, 50},
       {left_screen, right_screen},
       {"set_outer_position 2000 50", "set_inner_size 800 600"}},
      {"right screen unplugged",
       {380, 400, 4000, 150, 4000, 150},
       {left_screen},
       {"set_inner_size 380 400"}},
      {"only the right edge on screen",
       {800, 600, -700, 10, -700, 10},
       {left_screen},
       {"set_outer_position -700 10", "set_inner_size 800 600"}},
      {"maximized goes to the position before",
       {1920, 1040, -8, -8, 300, 200, true},
       {left_screen},
       {"set_outer_position 300 200", "set_inner_size 1920 1040", "maximize"}},
      {"nothing remembered", {}, {left_screen}, {}},
      {"a huge size is capped at the screens",
       {30000, 30000, 100, 100, 100, 100},
       {left_screen},
       {"set_outer_position 100 100", "set_inner_size 1920 1080"}},
      {"spanning two screens keeps its size",
       {4000, 1200, 100, 100, 100, 100},
       {left_screen, right_screen},
       {"set_outer_position 100 100", "set_inner_size 4000 1200"}},
      {"no monitor known: capped at the page limit",
       {30000, 600, 100, 100, 100, 100},
       {},
       {"set_inner_size 8192 600"}},
  };
  for (const auto& row : rows) {
    // A new shell and window per row keep the recorded calls of one case out of the next.
    fake::fake_shell shell;
    auto s = platform::window_settings{};
    s.label = "overlay-weekly";
    fake::fake_window w(shell, s);
    window_memory m;
    m.observe("overlay-weekly", {row.record.width, row.record.height, row.record.x, row.record.y,
                                 row.record.maximized, true, true, false});
    // Seen maximized from the start, the window has prev_x and prev_y equal to x and y, here -8.
    // The length 12 spans the quoted name, colon, space and -8. If that text were absent, find
    // would give npos and replace would throw.
    if (row.record.maximized) { // reach the remembered prev_x/prev_y through the file
      auto text = m.serialize();
      text.replace(text.find("\"prev_x\": -8"), 12,
                   "\"prev_x\": " + std::to_string(row.record.prev_x));
      text.replace(text.find("\"prev_y\": -8"), 12,
                   "\"prev_y\": " + std::to_string(row.record.prev_y));
      m = window_memory::parse(text);
    }
    m.restore(w, row.monitors);
    EXPECT_EQ(w.calls(), row.calls) << row.name;
  }
}

TEST(WindowMemory, APlaceIsRememberedWithItsMonitorAndFollowsItWhenMonitorsChange) {
  const platform::monitor laptop{0, 0, 1920, 1080, 1.0};
  const platform::monitor right{1920, 0, 2560, 1440, 1.5};
  window_memory m;
  // Mostly on the right screen: that is its monitor.
  m.observe("overlay-daily", {510, 315, 3934, 135, false, true, false, false},
            std::vector{laptop, right});
  const auto back = window_memory::parse(m.serialize());
  ASSERT_TRUE(back.find("overlay-daily"));
  EXPECT_EQ(back.find("overlay-daily")->monitor,
            (tavrell::monitor_place{1920, 0, 2560, 1440, 1.5}));
  // The remembered monitor is still connected with the same geometry, so follow has no new
  // placement to offer.
  EXPECT_EQ(back.follow("overlay-daily", std::vector{laptop, right}), std::nullopt);

  // Started again with the right screen unplugged: on the laptop, at its scale, the same
  // distances from the right and top edges.
  fake::fake_shell shell;
  auto s = platform::window_settings{};
  s.label = "overlay-daily";
  fake::fake_window w(shell, s);
  back.restore(w, std::vector{laptop});
  // On the right screen the window ends at 3934 + 510 = 4444, 36 pixels short of 4480, or 24 at
  // scale 1.5; the top distance is 135 / 1.5 = 90. The size becomes 510 / 1.5 = 340 by 315 / 1.5 =
  // 210, and x is 1920 - 24 - 340 = 1556.
  EXPECT_EQ(w.calls(),
            (std::vector<std::string>{"set_outer_position 1556 90", "set_inner_size 340 210"}));
  // follow must reach the same placement as restore, but returns it instead of moving a window.
  EXPECT_EQ(back.follow("overlay-daily", std::vector{laptop}),
            (tavrell::placement{1556, 90, 340, 210}));

  // A monitor entry that makes no sense costs only itself.
  const auto bad = window_memory::parse(R"({"overlay-daily": {"width": 1, "height": 1, "x": 0,
      "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true,
      "decorated": false, "fullscreen": false,
      "monitor": {"x": 0, "y": 0, "width": 0, "height": 1080, "scale": 1}}})");
  // The monitor width of 0 is what makes the entry unusable. The rest of the record must survive
  // without a monitor.
  ASSERT_TRUE(bad.find("overlay-daily"));
  EXPECT_EQ(bad.find("overlay-daily")->monitor, std::nullopt);
}

// Some backends report a move while it happens; the restore must still apply the remembered
// size, not the size the window had before it.
TEST(WindowMemory, RestoreSurvivesAMoveReportedDuringIt) {
  struct reporting_window : fake::fake_window {
    using fake_window::fake_window;
    // Must be set before the first move, because set_outer_position uses it unchecked.
    window_memory* memory = nullptr;
    result<void> set_outer_position(std::int32_t x, std::int32_t y) override {
      // Overwrites the record while restore is still running, with 640 by 480 in place of the
      // remembered size. If restore read the record again after moving, the second call would be
      // "set_inner_size 640 480".
      memory->observe(label(), {640, 480, x, y, false, true, true, false});
      return fake_window::set_outer_position(x, y);
    }
  };
  fake::fake_shell shell;
  auto s = platform::window_settings{};
  s.label = "main";
  reporting_window w(shell, s);
  window_memory m;
  m.observe("main", {1200, 800, 100, 100, false, true, true, false});
  w.memory = &m;
  m.restore(w, std::vector{left_screen});
  EXPECT_EQ(w.calls(),
            (std::vector<std::string>{"set_outer_position 100 100", "set_inner_size 1200 800"}));
}

TEST(WindowMemory, PrevPositionKeepsWhereTheWindowWasBeforeMaximizing) {
  window_memory m;
  m.observe("main", {1360, 860, 200, 100, false, true, true, false});
  m.observe("main", {1360, 860, 250, 120, false, true, true, false});
  m.observe("main", {1920, 1040, -8, -8, true, true, true, false});
  // The repeated report matters: the window was already maximized at -8 by then, so copying the
  // last x into prev_x on this call would lose 250.
  m.observe("main", {1920, 1040, -8, -8, true, true, true, false});
  auto r = m.find("main").value();
  EXPECT_EQ(r.x, -8);
  EXPECT_EQ(r.prev_x, 250);
  EXPECT_EQ(r.prev_y, 120);
  EXPECT_TRUE(r.maximized);
  // Back to normal, the previous position follows the window again, here to the same 250 and 120.
  m.observe("main", {1360, 860, 250, 120, false, true, true, false});
  r = m.find("main").value();
  EXPECT_EQ(r.prev_x, 250);
  EXPECT_FALSE(r.maximized);
}

TEST(WindowMemory, SaveKeepsRecordsOfWindowsNotSeenThisRun) {
  const auto dir = std::filesystem::temp_directory_path() / "tavrell-window-state-test";
  std::filesystem::remove_all(dir);
  // Neither the folder nor "sub" exists at this point, so save has to create both.
  const auto file = dir / "sub" / ".window-state.json";
  window_memory first;
  first.observe("overlay-once", {380, 240, 1516, 210, false, false, false, false});
  ASSERT_TRUE(first.save(file).ok());

  auto second = window_memory::load(file);
  // Only "main" is observed in this run. "overlay-once" can reach the third memory only if load
  // kept it and save wrote it out again.
  second.observe("main", {1360, 860, 10, 20, false, true, true, false});
  ASSERT_TRUE(second.save(file).ok());
  const auto third = window_memory::load(file);
  EXPECT_TRUE(third.find("overlay-once").has_value());
  EXPECT_EQ(third.find("main")->y, 20);
  // No file with the ".tmp" suffix may stay beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  std::filesystem::remove_all(dir);
}

} // namespace
