/*
 * Runs the whole program through run() against the fake platform and checks what can be observed
 * from outside: windows, scripts, exit code, error text and the saved geometry. Since run() stays
 * in the event loop, the fixture gives it a thread of its own, which plays the program's main
 * thread. A typical test calls start(), waits for ready(), injects events through sync(), lets
 * drain() settle their effects and ends with quit(). Arguments, instance role and start-up
 * failures have to be set before run() begins. Tables of start-up cases build a fresh platform for
 * each row, so nothing carries over.
 */
#include "app.hpp"
#include "core/loading_screen.hpp"
#include "core/opened_urls.hpp"
#include "core/page_set.hpp"
#include "core/window_layout.hpp"
#include "fake_platform.hpp"
#include "tavrell_version.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace tavrell::test {
// Its address goes into run_options, so the table has to outlive the run.
const page_set::table& fixture_pages();
}

namespace {

using namespace tavrell;
using args = std::vector<std::string>;
constexpr const char* exe = "/opt/tavrell/tavrell-checklist";

class app_test : public ::testing::Test {
protected:
  // The arguments are stored before the thread exists, so the program cannot read them
  // half-written. The thread uses the fixture's members through `this` and therefore must be
  // joined before the fixture goes away.
  void start(args a = {exe}) {
    p.args = std::move(a);
    main_thread = std::thread([this] {
      run_options o;
      o.pages = &test::fixture_pages();
      o.icon_png = icon;
      o.errors = &errors;
      // Records the code instead of ending the test process. As ended_with starts at -1, a
      // recorded 0 proves that the call happened.
      o.end_process = [this](int c) { ended_with = c; };
      code = run(p, o);
    });
  }
  // The tray serves as the start-up mark: tests expect the main window to exist once this returns
  // true. It gives up after the default five seconds instead of hanging.
  bool ready() {
    return fake::eventually([&] { return p.shell.tray != nullptr; });
  }
  // Leaves by the same route as a user choosing the tray's menu item, then waits for run() to
  // return.
  int quit() {
    p.shell.sync([&] { p.shell.tray_handler->on_menu_item("quit"); });
    return join();
  }
  // The exit code is written by the program's thread, so it is read only after the join. A
  // repeated call finds nothing to join and returns the same code.
  int join() {
    if (main_thread.joinable()) main_thread.join();
    return code;
  }
  // Also runs when a failed ASSERT leaves a test early. Without the join, destroying the joinable
  // thread would end the whole test process.
  void TearDown() override {
    if (main_thread.joinable()) {
      // A test may have left the exit request failing; with the switch still on, the loop would
      // not be told to end and the join would wait forever.
      p.shell.fail_exit_request = false;
      (void)p.shell.request_exit(0);
      main_thread.join();
    }
  }
  std::vector<std::string> events(const std::string& label) {
    // Drained first so that scripts still waiting in the main thread's queue are included.
    p.shell.drain();
    std::vector<std::string> out;
    // Keeps page events and skips the other scripts, such as `__reply(` answers. The list covers
    // the window's whole life, so callers compare counts or look at the last entry.
    for (const auto& s : p.shell.window(label)->scripts())
      if (s.starts_with("window.__TAVRELL__.__dispatch(")) out.push_back(s);
    return out;
  }
  // A missing file gives an empty string, so a search in the result fails as an ordinary
  // expectation.
  std::string read_state() {
    std::ifstream in(p.state_dir / ".window-state.json");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Plays a message from another process by calling the handler that acquire() stored, so start-up
  // must have got that far. The drain covers work the handler queued.
  void second_launch(std::uint32_t c, const std::vector<std::uint8_t>& payload) {
    p.shell.sync([&] { p.single.handler(c, payload); });
    p.shell.drain();
  }

  fake::fake_platform p;
  // Set-up requires a non-empty icon; the failure table clears a copy to show what happens
  // otherwise.
  std::vector<std::uint8_t> icon{0x89, 'P', 'N', 'G'};
  std::ostringstream errors;
  std::atomic<int> ended_with = -1;
  std::thread main_thread;
  int code = -1;
};

// The overlays are made a while after start, then some slack for a busy machine.
constexpr auto overlays_made = layout::overlay_precreate_delay + std::chrono::seconds(5);

TEST_F(app_test, FirstRunShowsTheMainWindowThenPrecreatesTheOverlaysHidden) {
  start();
  ASSERT_TRUE(ready());
  auto main = p.shell.window("main");
  ASSERT_TRUE(main);
  const auto& s = main->settings();
  EXPECT_EQ(s.title, "Tavrell · Carnet de légion");
  EXPECT_EQ(s.page, "index.html");
  EXPECT_EQ(s.width, 1360);
  EXPECT_EQ(s.height, 860);
  EXPECT_EQ(s.min_width, 900);
  EXPECT_EQ(s.min_height, 600);
  EXPECT_TRUE(s.centered);
  EXPECT_FALSE(s.visible); // created hidden, shown by the setup step
  EXPECT_TRUE(s.decorations);
  // The scripts' order matters: the first one tells the page which window it is in, and the
  // overlays are checked the same way below.
  ASSERT_EQ(s.init_scripts.size(), 3u);
  EXPECT_NE(s.init_scripts[0].find("const label = \"main\";"), std::string::npos);
  p.shell.drain();
  // The exact list also shows that no position or size is applied when there is no saved geometry.
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(p.registrar.scheme_registrations, 1);
  // The code that marks a hand-over between launches; later tests send the same value to the
  // handler.
  EXPECT_EQ(p.single.sent_code, 1542u);
  EXPECT_EQ(p.shell.tray->tooltip, "Tavrell · Carnet de légion");

  ASSERT_TRUE(
      fake::eventually([&] { return p.shell.created_labels().size() == 4; }, overlays_made));
  EXPECT_EQ(p.shell.created_labels(),
            (args{"main", "overlay-daily", "overlay-weekly", "overlay-once"}));
  for (const char* label : {"overlay-daily", "overlay-weekly", "overlay-once"}) {
    auto w = p.shell.window(label);
    EXPECT_FALSE(w->visible()) << label;
    EXPECT_NE(w->settings().init_scripts[0].find(std::string("\"") + label + "\""),
              std::string::npos);
  }
  EXPECT_EQ(p.shell.window("overlay-weekly")->settings().position->x, 1516);
  EXPECT_EQ(quit(), 0);
  // Read after quit(), when the program's thread has been joined and can no longer write to the
  // stream.
  EXPECT_EQ(errors.str(), "");
  // The overlays were never shown, yet their geometry is saved along with the main window's.
  const auto state = read_state();
  for (const char* label :
       {"\"main\"", "\"overlay-daily\"", "\"overlay-weekly\"", "\"overlay-once\""})
    EXPECT_NE(state.find(label), std::string::npos) << label;
}

TEST_F(app_test, ShownOverlaysAreSetOnTopAgainEveryTwoSeconds) {
  start();
  ASSERT_TRUE(ready());
  ASSERT_TRUE(
      fake::eventually([&] { return p.shell.created_labels().size() == 4; }, overlays_made));
  auto daily = p.shell.window("overlay-daily");
  // Shown from the main thread, because the fake window notes any call made from elsewhere.
  p.shell.sync([&] { (void)daily->show(); });
  const auto shown = std::chrono::steady_clock::now();
  const auto on_top = [](const std::shared_ptr<fake::fake_window>& w) {
    return std::ranges::count(w->calls(), std::string("set_always_on_top true"));
  };
  // One request could come just after the overlay appears, so only the second proves a period.
  // With a two-second period the second is due within about four seconds, and eight leave slack.
  ASSERT_TRUE(fake::eventually([&] { return on_top(daily) >= 2; }, std::chrono::seconds(8)));
  // Two requests a period apart: at least one whole period since the overlay was shown.
  EXPECT_GE(std::chrono::steady_clock::now() - shown, std::chrono::seconds(2));
  EXPECT_EQ(on_top(p.shell.window("overlay-weekly")), 0); // hidden
  EXPECT_EQ(quit(), 0);
}

// The flag counts at any position but must match as a whole, case included: `--demarrage ` with
// its trailing space is another argument, so the window shows.
TEST_F(app_test, StartupArgumentKeepsTheMainWindowHiddenOnlyWhenExact) {
  struct row {
    args arguments;
    bool shown;
  } rows[] = {
      {{exe}, true},
      {{exe, "--demarrage"}, false},
      {{exe, "--Demarrage"}, true},
      {{exe, "x", "--demarrage"}, false},
      {{"--demarrage"}, false}, // the program path counts too
      {{exe, "--demarrage "}, true},
  };
  for (const auto& r : rows) {
    fake::fake_platform fresh;
    fresh.args = r.arguments;
    int c = -1;
    std::thread t([&] {
      run_options o;
      o.pages = &test::fixture_pages();
      o.icon_png = icon;
      o.errors = &errors;
      c = run(fresh, o);
    });
    ASSERT_TRUE(fake::eventually([&] { return fresh.shell.tray != nullptr; }));
    fresh.shell.drain();
    EXPECT_EQ(fresh.shell.window("main")->visible(), r.shown) << r.arguments.back();
    EXPECT_TRUE(fresh.shell.tray != nullptr);
    // A hidden start must still leave the tray able to bring the window up.
    fresh.shell.sync([&] { fresh.shell.tray_handler->on_left_click(); });
    fresh.shell.drain();
    EXPECT_TRUE(fresh.shell.window("main")->visible());
    fresh.shell.sync([&] { fresh.shell.tray_handler->on_menu_item("quit"); });
    t.join();
    EXPECT_EQ(c, 0);
  }
}

// run() is called on the test's own thread here because a forwarded launch returns without
// entering the event loop.
TEST_F(app_test, ASecondLaunchForwardsItsCommandLineAndEndsWithZero) {
  p.single.role = platform::instance_role::forwarded;
  p.args = {exe, "--demarrage"};
  p.cwd = "C:\\Jeux";
  EXPECT_EQ(run(p, {&test::fixture_pages(), icon, &errors, nullptr}), 0);
  EXPECT_TRUE(p.shell.created_labels().empty());
  EXPECT_EQ(p.registrar.scheme_registrations, 0);
  const std::string sent(p.single.sent_payload.begin(), p.single.sent_payload.end());
  // The payload is the directory and each argument joined by `|` and closed by one NUL, here
  // `C:\Jeux|/opt/tavrell/tavrell-checklist|--demarrage` plus the NUL. The NUL is added as a
  // counted string, since one inside a literal would be lost in the conversion.
  EXPECT_EQ(sent, std::string("C:\\Jeux|") + exe + "|--demarrage" + std::string(1, '\0'));
}

TEST_F(app_test, ARefusedHandOverEndsLikeAForwardedOneWithoutAWindow) {
  p.single.role = platform::instance_role::refused;
  EXPECT_EQ(run(p, {&test::fixture_pages(), icon, &errors, nullptr}), 0);
  EXPECT_TRUE(p.shell.created_labels().empty());
  // Zero registrations show that the launch ended before the set-up steps.
  EXPECT_EQ(p.registrar.scheme_registrations, 0);
}

TEST_F(app_test, AnUnreachableRunningInstanceMeansStartingIndependently) {
  p.single.role = platform::instance_role::independent;
  start();
  ASSERT_TRUE(ready());
  EXPECT_EQ(quit(), 0);
}

TEST_F(app_test, TheHostsLoadingScreenLastsUntilTheMainPageSaysItsScreenIsDrawn) {
  start();
  ASSERT_TRUE(ready());
  auto main = p.shell.window("main");
  // Compares addresses: the window has to point at the shared look itself, not at an equal copy.
  EXPECT_EQ(main->settings().loading, &loading_screen::main_look);
  const auto hidden = [&] {
    p.shell.drain();
    const auto calls = main->calls();
    return std::count(calls.begin(), calls.end(), "hide_loading_screen");
  };
  // Other events, and the event from a page outside the page set, leave it.
  p.shell.sync([&] {
    // Both parts must match: this message has the right origin with another event, the next the
    // right event from another origin.
    p.shell.client->on_page_message(main, "tavrell://app", R"({"emit":"overlay-closed"})");
    p.shell.client->on_page_message(main, "https://elsewhere.example",
                                    R"({"emit":"main-screen-shown"})");
  });
  EXPECT_EQ(hidden(), 0);
  p.shell.sync([&] {
    p.shell.client->on_page_message(main, "tavrell://app", R"({"emit":"main-screen-shown"})");
  });
  EXPECT_EQ(hidden(), 1);
  EXPECT_EQ(quit(), 0);
}

TEST_F(app_test, FirstLaunchUrlIsAnsweredByTheQueryWithoutAnEvent) {
  start({exe, "tavrell-checklist://login?ticket=abc"});
  ASSERT_TRUE(ready());
  auto main = p.shell.window("main");
  p.shell.sync([&] {
    p.shell.client->on_page_message(main, "tavrell://app",
                                    R"({"id":1,"cmd":"deep_link_get_current"})");
  });
  p.shell.drain();
  const auto scripts = main->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(
      scripts[0],
      R"(window.__TAVRELL__.__reply({"id":1,"ok":["tavrell-checklist://login?ticket=abc"]}))");
}

TEST_F(app_test, AWindowSentOutOfThePageSetOpensOnlyOpenableLinksInTheBrowser) {
  start();
  ASSERT_TRUE(ready());
  auto main = p.shell.window("main");
  p.shell.sync([&] {
    for (const char* uri : {"https://discord.com/invite/x", "http://127.0.0.1:8787/",
                            "file:///etc/passwd", "javascript:alert(1)", "about:blank"})
      p.shell.client->on_navigation_refused(*main, uri);
  });
  // Only the http and https addresses pass, in the order they came; the file, javascript and about
  // ones are dropped.
  EXPECT_EQ(p.opener.opened,
            (std::vector<std::string>{"https://discord.com/invite/x", "http://127.0.0.1:8787/"}));
}

TEST_F(app_test, SecondLaunchesHandOverUrlsAndAlwaysBringTheMainWindowForward) {
  start({exe, "--demarrage"});
  ASSERT_TRUE(ready());
  auto main = p.shell.window("main");
  p.shell.drain();
  EXPECT_FALSE(main->visible());
  const std::string deep_link = R"(window.__TAVRELL__.__dispatch("deep-link://new-url",)";

  // An event needs a recognised address as the sole argument after the program path. The
  // upper-case scheme comes out in lower case. In `ticket=a|b` the `|` is also the payload's
  // separator, so the address no longer arrives as one argument.
  struct row {
    args arguments;
    const char* event; // the payload, or none
  } rows[] = {
      {{exe, "TAVRELL-CHECKLIST://login?ticket=abc"},
       R"(["tavrell-checklist://login?ticket=abc"])"},
      {{exe, "tavrell-checklist://login?ticket=a|b"}, nullptr},
      {{exe, "https://example.com/?ticket=abc"}, nullptr},
      {{exe, "tavrell-checklist://login?ticket=x", "--demarrage"}, nullptr},
      {{exe}, nullptr},
      {{exe, "--demarrage"}, nullptr},
  };
  // Scripts accumulate over the rows, so each row is judged by how the count changes.
  std::size_t seen = 0;
  for (const auto& r : rows) {
    // Hidden and minimised again before each launch; otherwise a window raised by the previous row
    // would make this one pass.
    main->set_state(false, true);
    second_launch(1542, opened_urls::encode_payload("/home/joueur", r.arguments));
    EXPECT_TRUE(main->visible()) << r.arguments.back();
    const auto all = events("main");
    if (r.event) {
      ASSERT_EQ(all.size(), seen + 1);
      EXPECT_EQ(all.back(), deep_link + r.event + ")");
      seen = all.size();
    } else {
      EXPECT_EQ(all.size(), seen) << r.arguments.back();
    }
  }
  // Another message code is ignored entirely.
  main->set_state(false, false);
  second_launch(7, opened_urls::encode_payload("/", args{exe, "tavrell-checklist://x"}));
  EXPECT_FALSE(main->visible());
  EXPECT_EQ(events("main").size(), seen);
}

TEST_F(app_test, SetupFailuresEndStartUpWithTheirMessage) {
  struct row {
    const char* name;
    std::function<void(fake::fake_platform&, std::vector<std::uint8_t>&)> arrange;
    std::string message;
  } rows[] = {
      {"URL scheme", [](auto& f, auto&) { f.registrar.fail_scheme = true; },
       "erreur au lancement de l'appli : schéma d'URL : RegSetValueExW failed\n"},
      {"no icon", [](auto&, auto& i) { i.clear(); }, "icône de l'appli manquante\n"},
      {"tray", [](auto& f, auto&) { f.shell.fail_tray = true; },
       "erreur au lancement de l'appli : zone de notification : Shell_NotifyIconW failed\n"},
      {"single instance", [](auto& f, auto&) { f.single.fail = true; },
       "erreur au lancement de l'appli : instance unique : mutex failed\n"},
      {"page set", [](auto&, auto&) {},
       "erreur au lancement de l'appli : pages : pas de /index.html\n"},
  };
  const page_set::table no_pages{};
  for (const auto& r : rows) {
    fake::fake_platform fresh;
    // A copy for each row, because the icon case empties it.
    auto i = icon;
    const page_set::table* pages = &test::fixture_pages();
    r.arrange(fresh, i);
    // Swapped here because `arrange` receives only the platform and the icon, not the page table.
    if (std::string(r.name) == "page set") pages = &no_pages;
    std::ostringstream err;
    const int c = run(fresh, {pages, i, &err, nullptr});
    EXPECT_NE(c, 0) << r.name;
    EXPECT_EQ(err.str(), r.message) << r.name;
    // Shown to the user once, as written to standard error.
    EXPECT_EQ(fresh.reported, std::vector<std::string>{r.message.substr(0, r.message.size() - 1)})
        << r.name;
    // Some failures come before the main window is created, so it may be absent; if it exists, it
    // must never have been left visible.
    if (auto main = fresh.shell.window("main")) {
      EXPECT_FALSE(main->visible()) << r.name;
    }
    EXPECT_FALSE(fresh.shell.window("overlay-daily")) << r.name;
  }
}

TEST_F(app_test, GeometryIsRestoredAndWrittenAtExitWithUnseenLabels) {
  std::filesystem::create_directories(p.state_dir);
  std::ofstream(p.state_dir / ".window-state.json") << R"({
  "main": {"width": 1000, "height": 700, "x": 50, "y": 60, "prev_x": 50, "prev_y": 60,
           "maximized": false, "visible": true, "decorated": true, "fullscreen": false},
  "legacy": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 3, "prev_y": 4,
             "maximized": false, "visible": false, "decorated": true, "fullscreen": false}
})";
  start();
  ASSERT_TRUE(ready());
  auto main = p.shell.window("main");
  // Only the first two calls are compared, as the usual calls that show the window follow.
  // Position comes before size: the saved x 50 and y 60 give `set_outer_position 50 60`.
  const auto calls = main->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "set_outer_position 50 60");
  EXPECT_EQ(calls[1], "set_inner_size 1000 700");
  // The user moves the window; the shell reports it.
  main->set_geometry({1200, 800, 70, 80, false, true, true, false});
  // Changing the fake's geometry alone tells the core nothing; this report stands for the one a
  // real shell sends after a move.
  p.shell.sync([&] { p.shell.client->on_geometry_changed(*main); });
  EXPECT_EQ(quit(), 0);
  EXPECT_TRUE(p.reported.empty());
  const auto state = read_state();
  // No window has this label during the run, so the entry must have been carried over from the
  // file that was read.
  EXPECT_NE(state.find("\"legacy\""), std::string::npos);
  EXPECT_NE(state.find("\"width\": 1200"), std::string::npos);
}

TEST_F(app_test, InvalidGeometryFileStartsNormallyAndIsRewritten) {
  std::filesystem::create_directories(p.state_dir);
  // Cut off in the middle of an object, so it cannot be parsed. The calls checked below equal
  // those of a first run: nothing from the file is applied.
  std::ofstream(p.state_dir / ".window-state.json") << "{\"main\": {oops";
  start();
  ASSERT_TRUE(ready());
  p.shell.drain();
  EXPECT_EQ(p.shell.window("main")->calls(),
            (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_EQ(quit(), 0);
  EXPECT_NE(read_state().find("\"main\": {"), std::string::npos);
}

TEST_F(app_test, QuitEndsAtOnceWhenTheExitRequestCannotBeDelivered) {
  start();
  ASSERT_TRUE(ready());
  p.shell.fail_exit_request = true;
  p.shell.sync([&] { p.shell.tray_handler->on_menu_item("quit"); });
  // Can be checked right after sync(), as the menu handler ends the process within the same task.
  // The loop itself keeps running because end_process only records, and TearDown stops it.
  EXPECT_EQ(ended_with, 0);
  EXPECT_NE(read_state().find("\"main\""), std::string::npos); // clean-up ran first
}

// The option counts only in its exact case and as the sole argument. The instance role is set to
// forwarded, so every row returns 0 and the recorded code has to tell the two paths apart.
TEST_F(app_test, VersionArgumentPrintsTheVersionAndNeverReachesARunningCopy) {
  struct row {
    args arguments;
    bool prints;
  } rows[] = {
      {{exe, "--version"}, true},
      {{exe, "--version", "tavrell-checklist://login?ticket=a"}, false},
      {{exe, "--Version"}, false},
  };
  for (const auto& r : rows) {
    fake::fake_platform fresh;
    fresh.single.role = platform::instance_role::forwarded;
    fresh.args = r.arguments;
    std::ostringstream out;
    run_options o{&test::fixture_pages(), icon, &errors, nullptr};
    o.output = &out;
    EXPECT_EQ(run(fresh, o), 0);
    if (r.prints) {
      EXPECT_EQ(out.str(), "tavrell-checklist " TAVRELL_VERSION_STRING "\n");
      // Still the initial 0, which means acquire() was never called.
      EXPECT_EQ(fresh.single.sent_code, 0u) << "the guard was consulted";
    } else {
      EXPECT_EQ(out.str(), "") << r.arguments[1];
      EXPECT_EQ(fresh.single.sent_code, 1542u) << r.arguments[1];
    }
  }
}

TEST_F(app_test, QuitRequestEndsTheProgramAsQuitterDoesAndWritesTheGeometry) {
  start();
  ASSERT_TRUE(ready());
  // This code asks the running copy to quit and needs no payload. join() is used without quit(),
  // so returning at all shows that the message ended the loop.
  second_launch(1543, {});
  EXPECT_EQ(join(), 0);
  EXPECT_NE(read_state().find("\"main\""), std::string::npos);
}

TEST_F(app_test, PagesAreServedFromTheEmbeddedSet) {
  start();
  ASSERT_TRUE(ready());
  // The query string plays no part in finding the page: the image is found despite `?v=2`.
  const auto r = p.shell.client->on_page_request("/classes/templar.png?v=2");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "image/png");
  const auto html = p.shell.client->on_page_request("/");
  EXPECT_EQ(html.content_type, "text/html");
  // The policy is the only extra header on the HTML page.
  ASSERT_EQ(html.headers.size(), 1u);
  EXPECT_EQ(html.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(quit(), 0);
}

} // namespace
