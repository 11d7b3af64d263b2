/*
 * Checks the tray menu's contents and the effect of each entry on windows, start-up registration
 * and exit, all against fakes. A test opens the windows it needs, builds the menu, then sends
 * entry ids through the handler that the shell would call. `choose` also drains the shell, so that
 * window calls and events can be read straight afterwards. Calls recorded by a window add up over
 * the whole test.
 */
#include "commands_fixture.hpp"
#include "core/tray_menu.hpp"

namespace {

using namespace tavrell;
using test::closed;

// Finds the first entry with this id. An unknown id marks the test as failed and returns an empty
// static item, so the reference stays valid and the test can go on to its other checks.
const platform::menu_item& entry(const platform::tray_settings& s, std::string_view id) {
  for (const auto& item : s.menu)
    if (item.id == id) return item;
  ADD_FAILURE() << "no menu entry " << id;
  static const platform::menu_item none{};
  return none;
}

class tray_test : public test::commands_fixture {
protected:
  void build() {
    shell.sync([&] { ASSERT_TRUE(menu.build(icon).ok()); });
    tray = shell.tray;
  }
  void choose(const std::string& id) {
    shell.sync([&] { shell.tray_handler->on_menu_item(id); });
    shell.drain();
  }

  const std::vector<std::uint8_t> icon{0x89, 'P', 'N', 'G'};
  fake::fake_registrar registrar;
  int ended_with = -1;
  // Declared last because it is constructed from the members above; its callback records the exit
  // code where the program would end.
  tray_menu menu{shell, registrar, commands, looks, [this](int code) { ended_with = code; }};
};

TEST_F(tray_test, BuildsTheIconWithItsEntriesInOrder) {
  registrar.enabled = true;
  build();
  const auto& s = shell.tray->settings;
  EXPECT_EQ(s.id, "tray");
  EXPECT_EQ(s.tooltip, "Tavrell · Carnet de légion");
  EXPECT_FALSE(s.menu_on_left_click);
  EXPECT_EQ(s.icon_png.size(), icon.size());
  using k = platform::menu_item::kind;
  const std::vector<std::tuple<k, std::string, std::string>> expected{
      {k::plain, "open", "Ouvrir le carnet"},
      {k::plain, "unpin-all", "Détacher tous les overlays"},
      {k::plain, "overlays-clickable", "Superpositions cliquables"},
      {k::separator, "", ""},
#ifdef _WIN32
      {k::check, "startup", "Lancer au démarrage de Windows"},
#else
      {k::check, "startup", "Lancer au démarrage"}, // no "de Windows" where it is not Windows
#endif
      {k::separator, "", ""},
      {k::plain, "quit", "Quitter"},
  };
  // Stops here on a wrong count, since the loop below indexes both lists by the same position.
  ASSERT_EQ(s.menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s.menu[i].type, std::get<0>(expected[i]));
    EXPECT_EQ(s.menu[i].id, std::get<1>(expected[i]));
    EXPECT_EQ(s.menu[i].label, std::get<2>(expected[i]));
  }
  EXPECT_TRUE(entry(s, "startup").checked);
  EXPECT_FALSE(entry(s, "open").checked);
}

// Registration is on but can't be queried: the failure counts as "not enabled", and the menu is
// still built.
TEST_F(tray_test, StartupEntryStartsUncheckedWhenTheQuestionFails) {
  registrar.enabled = true;
  registrar.fail_query = true;
  build();
  EXPECT_FALSE(entry(shell.tray->settings, "startup").checked);
}

TEST_F(tray_test, LeftClickAndOpenShowTheMainWindow) {
  auto main = open("main", false);
  build();
  shell.sync([&] { shell.tray_handler->on_left_click(); });
  shell.drain();
  EXPECT_TRUE(main->visible());
  // Hidden again, so that `open` has to show the window by itself. The six calls expected below
  // are the two rounds of three.
  main->set_state(false, false);
  choose("open");
  EXPECT_TRUE(main->visible());
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"unminimize", "show", "focus", "unminimize",
                                                     "show", "focus"}));
}

// Each overlay stands for one case: `daily` is visible and gets hidden, `weekly` is already hidden
// and receives nothing but the question, `once` can't answer and is left as it is. The main window
// stays and is told about `daily` alone.
TEST_F(tray_test, UnpinAllRetiresOnlyVisibleOverlays) {
  auto main = open("main", true);
  auto daily = open("overlay-daily", true);
  auto weekly = open("overlay-weekly", false);
  auto once = open("overlay-once", true);
  once->failing.insert("is_visible"); // a failed query skips the overlay
  build();
  choose("unpin-all");
  EXPECT_FALSE(daily->visible());
  EXPECT_TRUE(once->visible());
  EXPECT_TRUE(main->visible());
  EXPECT_EQ(events_in("main"), std::vector<std::string>{closed("daily")});
  EXPECT_EQ(weekly->calls(), std::vector<std::string>{"is_visible"});
}

TEST_F(tray_test, ClickableOverlaysGivesEveryOverlayItsClicksBackAndRemembersIt) {
  auto main = open("main", true);
  auto daily = open("overlay-daily", true);
  auto weekly = open("overlay-weekly", false); // hidden overlays too: they come back clickable
  // Set through `looks`, so that both the windows and the remembered state start out click-through
  // and both have to change.
  shell.sync([&] {
    ASSERT_TRUE(looks.set_click_through(*daily, true).ok());
    ASSERT_TRUE(looks.set_click_through(*weekly, true).ok());
  });
  build();
  choose("overlays-clickable");
  for (const auto& w : {daily, weekly}) {
    EXPECT_EQ(w->calls().back(), "set_click_through false") << w->label();
    EXPECT_FALSE(memory.find(w->label())->click_through) << w->label();
  }
  // The main window isn't an overlay and must not be touched at all.
  EXPECT_EQ(main->calls(), std::vector<std::string>{});
}

// The menu is built once while the registrar changes between rows, so each choice has to ask for
// the current state and not rely on the check mark. In "failed question → enable" the registration
// is on but the query fails; that counts as off, so enabling is tried and the mark ends up
// checked. When a change fails, the mark keeps showing the state that still holds.
TEST_F(tray_test, StartupTogglesAndTheCheckMarkShowsTheResultingState) {
  struct row {
    const char* name;
    bool enabled, fail_query, fail_enable, fail_disable;
    bool checked_after;
    bool enabled_after;
  } rows[] = {
      {"enabled → disabled", true, false, false, false, false, false},
      {"disabled → enabled", false, false, false, false, true, true},
      {"failed question → enable", true, true, false, false, true, true},
      {"failed enable → unchecked", false, false, true, false, false, false},
      {"failed disable → checked", true, false, false, true, true, true},
  };
  build();
  for (const auto& r : rows) {
    registrar.enabled = r.enabled;
    registrar.fail_query = r.fail_query;
    registrar.fail_enable = r.fail_enable;
    registrar.fail_disable = r.fail_disable;
    choose("startup");
    EXPECT_EQ(shell.tray->checked["startup"], r.checked_after) << r.name;
    EXPECT_EQ(registrar.enabled, r.enabled_after) << r.name;
  }
  // With the failures cleared, two choices go from off to on and back to off.
  registrar.fail_query = registrar.fail_enable = registrar.fail_disable = false;
  registrar.enabled = false;
  choose("startup");
  choose("startup");
  EXPECT_FALSE(shell.tray->checked["startup"]);
}

TEST_F(tray_test, QuitAsksForExitCodeZeroOrEndsAtOnce) {
  build();
  shell.fail_exit_request = true;
  choose("quit");
  EXPECT_EQ(ended_with, 0);
  shell.fail_exit_request = false;
  choose("something-else");
  choose(""); // a separator's id: nothing to do
  // The one request comes from `quit` and is counted although it failed; had either of the other
  // ids asked for an exit, this would be 2.
  EXPECT_EQ(shell.exit_requests, 1);
}

} // namespace
