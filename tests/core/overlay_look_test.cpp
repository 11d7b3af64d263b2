/*
 * Checks the opacity steps, the remembered look of overlays and the two switches that act on all
 * overlays together. Actions on windows run inside shell.sync(), on the main thread; the test then
 * compares the windows' recorded calls and visibility with what memory holds. The main window is
 * opened alongside the overlays to show that it is left alone.
 */
#include "commands_fixture.hpp"
#include "core/overlay_look.hpp"

namespace {

using namespace tavrell;

// Steps are tenths between 0.3 and 1.0: 0.44 goes down to 0.4 and 0.46 up to 0.5. Values outside
// are pulled to the nearer end, and NaN, which has no nearest step, becomes fully opaque.
TEST(OverlayOpacity, SnapsToTheNearestStepAndNeverBelowThirtyPercent) {
  const std::pair<double, double> rows[] = {
      {1.0, 1.0},  {0.96, 1.0}, {0.44, 0.4},
      {0.46, 0.5}, {0.3, 0.3},  {0.01, 0.3},
      {2.0, 1.0},  {-1.0, 0.3}, {std::numeric_limits<double>::quiet_NaN(), 1.0},
  };
  for (const auto& [in, out] : rows)
    EXPECT_DOUBLE_EQ(snap_opacity(in), out) << in;
}

class overlay_look_test : public test::commands_fixture {};

TEST_F(overlay_look_test, ANewOverlayTakesItsRememberedLookAndOtherWindowsNone) {
  memory.set_click_through("overlay-daily", true);
  memory.set_opacity("overlay-daily", 0.5);
  memory.set_click_through("main", true); // never written by the program; ignored if there
  auto main = open("main", true);
  auto daily = open("overlay-daily", true);
  auto weekly = open("overlay-weekly", true);
  shell.sync([&] {
    for (const auto& w : {main, daily, weekly})
      looks.apply(*w);
  });
  // Only click-through reaches the window as a call; the opacity of 0.5 is seen through state().
  EXPECT_EQ(daily->calls(), std::vector<std::string>{"set_click_through true"});
  EXPECT_EQ(looks.state("overlay-daily"),
            (bridge::json{{"label", "overlay-daily"}, {"clickThrough", true}, {"opacity", 0.5}}));
  // Nothing was remembered for this overlay, so it gets no call at all, not even one that sets
  // false.
  EXPECT_EQ(weekly->calls(), std::vector<std::string>{});
  EXPECT_EQ(main->calls(), std::vector<std::string>{});
}

TEST_F(overlay_look_test, TheSwitchForAllTurnsEveryOverlayOnOrAllOfThemBackOff) {
  auto main = open("main", true);
  auto daily = open("overlay-daily", true);
  auto weekly = open("overlay-weekly", true);
  // An overlay without an entry in memory reads as false, since find() is tested before it is
  // followed.
  const auto through = [&] {
    return std::pair{memory.find("overlay-daily") && memory.find("overlay-daily")->click_through,
                     memory.find("overlay-weekly") && memory.find("overlay-weekly")->click_through};
  };
  shell.sync([&] { looks.toggle_click_through_all(); });
  EXPECT_EQ(through(), std::pair(true, true));
  // One overlay already clickable again: the switch gives every overlay its clicks back first.
  shell.sync([&] { (void)looks.set_click_through(*weekly, false); });
  shell.sync([&] { looks.toggle_click_through_all(); });
  EXPECT_EQ(through(), std::pair(false, false));
  // A window that refuses keeps its state in memory.
  daily->failing.insert("set_click_through");
  // Both were off, so the switch turns them on; daily refuses and stays false while weekly becomes
  // true.
  shell.sync([&] { looks.toggle_click_through_all(); });
  EXPECT_EQ(through(), std::pair(false, true));
  EXPECT_EQ(main->calls(), std::vector<std::string>{});
}

TEST_F(overlay_look_test, TheKeyHidesShownOverlaysAndShowsThemAgainButNotAnUnpinnedOne) {
  auto main = open("main", true);
  auto daily = open("overlay-daily", true);
  auto weekly = open("overlay-weekly", true);
  auto once = open("overlay-once", false); // not pinned: never shown by the key
  shell.sync([&] { looks.toggle_overlays_shown(); });
  EXPECT_FALSE(daily->visible());
  EXPECT_FALSE(weekly->visible());
  EXPECT_TRUE(main->visible());
  // Takes weekly off the list of overlays to bring back, so the second toggle shows daily alone.
  shell.sync([&] { looks.forget_hidden("overlay-weekly"); }); // unpinned meanwhile
  shell.sync([&] { looks.toggle_overlays_shown(); });
  EXPECT_TRUE(daily->visible());
  EXPECT_FALSE(weekly->visible());
  EXPECT_FALSE(once->visible());
}

} // namespace
