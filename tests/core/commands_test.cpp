/*
 * Checks the host commands directly, without the message layer: where overlays are placed, how
 * they are created, shown and hidden, and what the pages are told. The test thread acts as a
 * worker, so the commands themselves must bring their window work to the fake shell's main thread.
 * Results are read from the calls and scripts recorded by the fake windows. Failures are injected
 * by label or by call name, and the last tests cover several callers at once and a loop that ends
 * under a waiting caller.
 */
#include "commands_fixture.hpp"

#include <algorithm>
#include <future>
#include <thread>

namespace {

using namespace tavrell;
using test::closed;
using commands_test = test::commands_fixture;

TEST(OverlayPlacement, FollowsThePrimaryMonitorsLogicalWidth) {
  // Positions are logical pixels. On a 1920-wide monitor the daily overlay, 340 wide, starts at
  // 1556, which leaves 24 to its right. At scale 1.25 a 2560-wide monitor is 2560 / 1.25 = 2048
  // logical pixels wide, so index 1 moves from 1920 - 404 = 1516 to 2048 - 404 = 1644. Each index
  // lies 60 lower than the one before, whatever the scale.
  struct row {
    platform::monitor monitor;
    std::size_t index;
    double x, y;
  } rows[] = {
      {{0, 0, 1920, 1080, 1.0}, 0, 1556, 90},       {{0, 0, 1920, 1080, 1.0}, 1, 1516, 150},
      {{0, 0, 1920, 1080, 1.0}, 2, 1516, 210},      {{0, 0, 2560, 1440, 1.25}, 1, 1644, 150},
      {{-1920, 0, 2560, 1440, 1.25}, 1, 1644, 150}, // the monitor's origin is not added
  };
  for (const auto& r : rows) {
    const auto p = overlay_position(r.index, layout::OVERLAY_SPECS[r.index], r.monitor);
    ASSERT_TRUE(p.has_value());
    EXPECT_DOUBLE_EQ(p->x, r.x);
    EXPECT_DOUBLE_EQ(p->y, r.y);
  }
  EXPECT_FALSE(overlay_position(0, layout::OVERLAY_SPECS[0], std::nullopt).has_value());
}

// Other case, a trailing space, an empty key or a full window label are all refused, and the
// refusal comes before a window is made.
TEST_F(commands_test, PinSectionChecksTheKeyByteForByte) {
  for (const char* key : {"Daily", "DAILY", "daily ", "", "overlay-daily", "monthly"}) {
    auto r = commands.pin_section(key);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error_text(), "liste inconnue");
  }
  EXPECT_TRUE(shell.created_labels().empty());
}

TEST_F(commands_test, PinSectionCreatesTheOverlayWithItsSettingsAndShowsIt) {
  ASSERT_TRUE(commands.pin_section("daily").ok());
  auto w = shell.window("overlay-daily");
  ASSERT_TRUE(w);
  const auto& s = w->settings();
  EXPECT_EQ(s.title, "Tavrell · Quotidien");
  EXPECT_EQ(s.page, "index.html");
  EXPECT_EQ(s.width, 340);
  EXPECT_EQ(s.height, 210);
  EXPECT_EQ(s.min_width, 220);
  EXPECT_EQ(s.min_height, 38);
  ASSERT_TRUE(s.position.has_value());
  EXPECT_EQ(s.position->x, 1556);
  EXPECT_EQ(s.position->y, 90);
  // The settings ask for a hidden window; it becomes visible through the separate show call
  // checked below.
  EXPECT_FALSE(s.visible);
  EXPECT_FALSE(s.decorations);
  EXPECT_TRUE(s.shadow);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_TRUE(s.skip_taskbar);
  // Together with the missing focus call, this keeps a new overlay from taking the keyboard away
  // from the program in use.
  EXPECT_FALSE(s.focused);
  EXPECT_FALSE(s.focusable);
  EXPECT_EQ(s.background.r, 5);
  EXPECT_EQ(s.background.a, 0); // see-through: the page paints its own, faded, background
  EXPECT_TRUE(w->visible());
  EXPECT_EQ(w->calls(), std::vector<std::string>{"show"}); // never focused
}

TEST_F(commands_test, PinningTwiceLeavesTheWindowAsTheUserLeftIt) {
  ASSERT_TRUE(commands.pin_section("weekly").ok());
  auto w = shell.window("overlay-weekly");
  // Stands for the user dragging the overlay. The second pin must add a show and nothing that
  // moves it back.
  shell.sync([&] { (void)w->set_outer_position(5, 6); });
  ASSERT_TRUE(commands.pin_section("weekly").ok());
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"show", "set_outer_position 5 6", "show"}));
  EXPECT_EQ(shell.created_labels().size(), 1u);
}

// Without a primary monitor there is no width to measure from, so the overlay is still created and
// its placement is left to the system.
TEST_F(commands_test, NoPrimaryMonitorMeansNoPosition) {
  shell.primary_index.reset();
  ASSERT_TRUE(commands.ensure_overlay("once").ok());
  EXPECT_FALSE(shell.window("overlay-once")->settings().position.has_value());
}

TEST_F(commands_test, FailedCreationUsesAWindowCreatedMeanwhile) {
  // Another caller wins the race: the label exists by the time our creation fails.
  shell.before_create = [this](const platform::window_settings& s) {
    if (s.label != "overlay-daily" || shell.window("overlay-daily")) return;
    shell.before_create = nullptr;
    (void)shell.create_window(s);
  };
  // Our own creation fails because the hook has just made a window with that label. The command
  // then looks the label up again and returns the window it finds.
  auto r = commands.ensure_overlay("daily");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()->label(), "overlay-daily");

  // Here no window with the label turns up, so the creation error itself reaches the caller.
  shell.failing_labels.insert("overlay-once");
  auto failed = commands.pin_section("once");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_text(), "window creation failed: overlay-once");
}

TEST_F(commands_test, ShowFailureRejectsPinSection) {
  ASSERT_TRUE(commands.ensure_overlay("daily").ok());
  // The overlay is created beforehand so that showing it is the one step that can fail.
  shell.window("overlay-daily")->failing.insert("show");
  auto r = commands.pin_section("daily");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "show failed");
}

TEST_F(commands_test, KeepingOnTopAsksAgainForEveryShownOverlayOnly) {
  auto main = open("main", true);
  ASSERT_TRUE(commands.pin_section("daily").ok());
  ASSERT_TRUE(commands.ensure_overlay("weekly").ok()); // made, never shown
  ASSERT_TRUE(commands.pin_section("once").ok());
  commands.unpin_section("once");
  commands.keep_overlays_on_top();
  commands.keep_overlays_on_top();
  // An empty task queued behind the earlier ones: when it has run, so has the work that
  // keep_overlays_on_top posted.
  shell.sync([] {});
  // Counts requests made after creation. The always-on-top setting a window is created with isn't
  // a recorded call.
  const auto on_top = [](const std::shared_ptr<fake::fake_window>& w) {
    return std::ranges::count(w->calls(), std::string("set_always_on_top true"));
  };
  // Two rounds give two requests for the shown overlay. The one never shown, the one hidden again
  // and the visible main window get none.
  EXPECT_EQ(on_top(shell.window("overlay-daily")), 2);
  EXPECT_EQ(on_top(shell.window("overlay-weekly")), 0);
  EXPECT_EQ(on_top(shell.window("overlay-once")), 0);
  EXPECT_EQ(main->calls(), std::vector<std::string>{});
}

TEST_F(commands_test, UnpinHidesAndEmitsTheKeyEvenWhenAlreadyHidden) {
  auto main = open("main", true);
  ASSERT_TRUE(commands.pin_section("daily").ok());
  commands.unpin_section("daily");
  EXPECT_FALSE(shell.window("overlay-daily")->visible());
  commands.unpin_section("daily");
  commands.unpin_section("Daily");
  commands.unpin_section("monthly");
  // Four calls give two events: the second daily still emits although the overlay is already
  // hidden, while Daily and monthly aren't known keys and stay silent.
  EXPECT_EQ(events_in("main"), (std::vector<std::string>{closed("daily"), closed("daily")}));
  // Every page hears it, the overlay's own too.
  EXPECT_EQ(events_in("overlay-daily").size(), 2u);
}

// The pages are told that the overlay closed even if the system refused to hide it, so a page
// isn't left waiting for the event.
TEST_F(commands_test, HideFailureStillEmits) {
  auto main = open("main", true);
  ASSERT_TRUE(commands.pin_section("once").ok());
  shell.window("overlay-once")->failing.insert("hide");
  commands.unpin_section("once");
  EXPECT_EQ(events_in("main"), std::vector<std::string>{closed("once")});
}

TEST_F(commands_test, CloseRequestRuleByLabel) {
  auto main = open("main", true);
  auto overlay = open("overlay-weekly", true);
  auto other = open("settings", true);
  auto bare = open("overlay-", true);
  std::vector<platform::close_decision> decisions;
  shell.sync([&] {
    for (auto* w : {main.get(), overlay.get(), other.get(), bare.get()})
      decisions.push_back(commands.on_close_requested(*w));
  });
  using d = platform::close_decision;
  // The main window and anything starting with overlay- are hidden instead of closed; other
  // windows may close. The bare prefix counts as an overlay with an empty key, so closing it emits
  // an empty payload, without the known-key check that unpinning makes. Hiding the main window
  // emits nothing.
  EXPECT_EQ(decisions, (std::vector<d>{d::prevent, d::prevent, d::allow, d::prevent}));
  EXPECT_FALSE(main->visible());
  EXPECT_FALSE(overlay->visible());
  EXPECT_TRUE(other->visible());
  EXPECT_EQ(events_in("main"), (std::vector<std::string>{closed("weekly"), closed("")}));
}

TEST_F(commands_test, ShowMainWindowRunsEveryStepDespiteFailures) {
  auto main = open("main", false);
  // Starts hidden and minimized, so each of the three steps has something to do. The failing first
  // step must not stop the other two.
  main->set_state(false, true);
  main->failing.insert("unminimize");
  commands.show_main_window();
  shell.drain();
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(main->visible());
}

TEST_F(commands_test, TrayTooltipIsSetWhenTheIconExists) {
  // With no icon the request is simply dropped.
  shell.sync([&] { commands.set_tray_tooltip("ignored: no icon yet"); });
  platform::tray_settings s;
  s.tooltip = "Tavrell · Carnet de légion";
  fake::fake_tray icon(s);
  tray = &icon;
  shell.sync([&] { commands.set_tray_tooltip("3 tâches restantes"); });
  EXPECT_EQ(icon.tooltip, "3 tâches restantes");
  // A refused change leaves the previous text in place.
  icon.fail_tooltip = true;
  shell.sync([&] { commands.set_tray_tooltip("x"); });
  EXPECT_EQ(icon.tooltip, "3 tâches restantes");
}

// Eight threads share the sections in turn, so several ask for the same overlay at once. All must
// succeed, either by creating the window or by finding the one another thread made.
TEST_F(commands_test, ConcurrentPinsCreateOneWindowPerSection) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (!commands.pin_section(layout::OVERLAY_SPECS[i % layout::OVERLAY_SPECS.size()].key).ok())
        ++failures;
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(shell.created_labels().size(), layout::OVERLAY_SPECS.size());
}

// The program's exit joins its workers: one waiting on the main thread when the loop ends must
// get an error, not wait for a task that will never run.
TEST_F(commands_test, AWorkerWaitingWhenTheLoopEndsGetsAnError) {
  // Entered tells the test that the main thread is busy; release lets it go on. The task takes a
  // shared future because a std::function needs captures that can be copied.
  std::promise<void> entered, release;
  shell.post([&, go = release.get_future().share()] {
    entered.set_value();
    go.wait();
  });
  entered.get_future().wait();
  // Shared with the worker, which may be detached below and then outlive this test's locals.
  auto pinned = std::make_shared<std::promise<bool>>();
  auto outcome = pinned->get_future();
  std::thread worker([this, pinned] { pinned->set_value(commands.pin_section("daily").ok()); });
  // Waits until the worker's request is really in the queue. The main thread is blocked, so the
  // request can't be taken out before the exit is asked for.
  while (shell.queued() == 0)
    std::this_thread::yield();
  (void)shell.request_exit(0); // the loop ends before the queued task runs
  release.set_value();
  // A bounded wait turns a stuck worker into a failed test; joining at once would hang the whole
  // run.
  if (outcome.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    worker.detach(); // stuck for good: the fault under test
    FAIL() << "the worker still waits after the loop ended";
  }
  worker.join();
  EXPECT_FALSE(outcome.get());
  EXPECT_TRUE(shell.created_labels().empty());
}

} // namespace
