/*
 * Checks how text sent by a page becomes a host command or an event, and how the answer returns to
 * that page as a script. The plain tests call the parsing and script-building functions alone; the
 * fixture tests go through a dispatcher wired to a fake shell. There, send hands the text to the
 * dispatcher on the shell's main thread, then polls the window's recorded scripts, because a reply
 * may arrive later from a worker. Scripts are compared as whole strings, so key order, spacing and
 * escaping all count. The calls recorded by a window show which requests really reached it.
 */
#include "commands_fixture.hpp"
#include "core/bridge.hpp"

namespace {

using namespace tavrell;
using bridge::json;

TEST(BridgeMessage, ParsesCallsAndEmitsAndRefusesTheRest) {
  auto call = bridge::parse_message(R"({"id":7,"cmd":"pin_section","args":{"freq":"daily"}})");
  ASSERT_TRUE(call.ok());
  const auto& c = std::get<bridge::call>(call.value());
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.cmd, "pin_section");
  EXPECT_EQ(c.args, json({{"freq", "daily"}}));

  // A call without args is valid and gets an empty object, not null, so command code can look up
  // arguments without a special case.
  auto no_args = bridge::parse_message(R"({"id":1,"cmd":"show_main_window"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(std::get<bridge::call>(no_args.value()).args, json::object());

  auto e = bridge::parse_message(R"({"emit":"overlay-closed","payload":"daily"})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(std::get<bridge::emit>(e.value()).event, "overlay-closed");
  EXPECT_EQ(std::get<bridge::emit>(e.value()).payload, json("daily"));

  // A hundred nested arrays are well-formed JSON. Below they sit in an otherwise valid emit, so
  // depth is the one thing left to refuse.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // Each entry breaks one rule. An id must be a whole number, not negative and below 2^53:
  // 9007199254740992 is 2^53 itself, where a page's double-precision numbers stop telling
  // neighbouring integers apart. The cmd must be text, args must be an object, and the last entry
  // holds the byte 0xff, which can't occur in UTF-8.
  for (const std::string& bad : {
           std::string("not json"),
           std::string("[1]"),
           std::string(R"({"cmd":"x"})"),
           std::string(R"({"id":-1,"cmd":"x"})"),
           std::string(R"({"id":1.5,"cmd":"x"})"),
           std::string(R"({"id":9007199254740992,"cmd":"x"})"),
           std::string(R"({"id":1})"),
           std::string(R"({"id":1,"cmd":2})"),
           std::string(R"({"id":1,"cmd":"x","args":[1]})"),
           std::string(R"({"emit":5})"),
           R"({"emit":"e","payload":)" + deep + "}",
           std::string("{\"id\":1,\"cmd\":\"\xff\"}"),
       })
    EXPECT_FALSE(bridge::parse_message(bad).ok()) << bad;
  EXPECT_FALSE(bridge::parse_message(std::string(bridge::max_message_bytes + 1, ' ')).ok());
}

TEST(BridgeMessage, HostScriptsAreAsciiJsonLiterals) {
  EXPECT_EQ(bridge::reply_script(3, nullptr), R"(window.__TAVRELL__.__reply({"id":3,"ok":null}))");
  EXPECT_EQ(bridge::error_reply_script(4, "liste inconnue"),
            R"(window.__TAVRELL__.__reply({"err":"liste inconnue","id":4}))");
  EXPECT_EQ(bridge::event_script("deep-link://new-url", json::array({"a\u2028é"})),
            R"(window.__TAVRELL__.__dispatch("deep-link://new-url",["a\u2028\u00e9"]))");
}

class bridge_test : public test::commands_fixture {
protected:
  // Sends a message from the page of `w` and returns the reply script it gets.
  std::string send(const std::shared_ptr<fake::fake_window>& w, const std::string& text,
                   const std::string& origin = "tavrell://app") {
    // Windows keep all their scripts, so the count taken here separates old replies from new ones.
    // With two scripts already recorded, the search starts at index 2, which also lets a test
    // reuse a message id.
    const auto before = w->scripts().size();
    shell.sync([&] { dispatch.handle(w, origin, text); });
    std::string reply;
    // Commands that run on a worker answer after handle has returned. Each attempt drains the
    // shell first, so a reply already posted to the main thread gets recorded before the scripts
    // are read.
    EXPECT_TRUE(fake::eventually([&] {
      shell.drain();
      const auto scripts = w->scripts();
      // Events can land in the same window in the meantime; the prefix test skips them.
      for (auto i = before; i < scripts.size(); ++i)
        if (scripts[i].starts_with("window.__TAVRELL__.__reply(")) reply = scripts[i];
      return !reply.empty();
    })) << text;
    // After a timeout this is an empty string. The failed expectation names the message, and the
    // test carries on to its own comparison.
    return reply;
  }
  // The value is pasted in as JSON text, so a string result must bring its own quotes, as in ok(4,
  // R"("granted")").
  static std::string ok(int id, const std::string& value) {
    return "window.__TAVRELL__.__reply({\"id\":" + std::to_string(id) + ",\"ok\":" + value + "})";
  }
  static std::string err(int id, const std::string& text) {
    // As the host writes it: JSON with every non-ASCII character escaped.
    return "window.__TAVRELL__.__reply({\"err\":" + json(text).dump(-1, ' ', true) +
           ",\"id\":" + std::to_string(id) + "})";
  }

  opened_urls::store opened;
  fake::fake_notifier notifier;
  fake::fake_opener opener;
  worker_pool workers{2};
  hotkeys keys{shell, std::filesystem::temp_directory_path() / "tavrell-bridge-test-hotkeys.json"};
  // Declared last because it is built from the members above and members are initialised in
  // declaration order. It is also destroyed first, while the objects it was given still exist.
  bridge::dispatcher dispatch{shell,  commands, events, opened, notifier,
                              opener, workers,  looks,  keys};
};

// Three checks are told apart by their error texts: the page's origin, the window's label, then
// the operation's name. Each case passes the earlier checks and fails the one it is about.
TEST_F(bridge_test, RefusesOtherOriginsOtherWindowsAndOperationsOutsideTheSet) {
  auto main = open("main", true);
  auto other = open("settings", true);
  EXPECT_EQ(send(main, R"({"id":1,"cmd":"show_main_window"})", "https://evil.example"),
            err(1, "appel refusé : origine non autorisée"));
  // The accepted origin is a prefix of this one, so the test fails if the comparison ever becomes
  // a prefix match.
  EXPECT_EQ(send(main, R"({"id":2,"cmd":"show_main_window"})", "tavrell://app.evil"),
            err(2, "appel refusé : origine non autorisée"));
  // The origin is right here, but the label settings is neither the main window nor an overlay.
  EXPECT_EQ(send(other, R"({"id":3,"cmd":"show_main_window"})"),
            err(3, "appel refusé : fenêtre non autorisée"));
  EXPECT_EQ(send(main, R"({"id":4,"cmd":"autostart_enable"})"),
            err(4, "opération non autorisée : autostart_enable"));
  EXPECT_EQ(send(main, R"({"id":5,"cmd":"window_show"})"),
            err(5, "opération non autorisée : window_show"));
  // A show_main_window that got through would have left unminimize, show and focus in this list.
  EXPECT_EQ(main->calls(), std::vector<std::string>{});
}

TEST_F(bridge_test, ArgumentErrorsComeBeforeTheCommandRuns) {
  auto main = open("main", true);
  EXPECT_EQ(send(main, R"({"id":1,"cmd":"pin_section","args":{}})"),
            err(1, "commande `pin_section`, argument `freq` : manquant"));
  EXPECT_EQ(send(main, R"({"id":2,"cmd":"pin_section","args":{"freq":1}})"),
            err(2, "commande `pin_section`, argument `freq` : texte attendu"));
  // A null argument counts as present with the wrong type, so the error asks for text instead of
  // reporting a missing argument.
  EXPECT_EQ(send(main, R"({"id":3,"cmd":"set_tray_tooltip","args":{"text":null}})"),
            err(3, "commande `set_tray_tooltip`, argument `text` : texte attendu"));
  EXPECT_EQ(send(main, R"({"id":4,"cmd":"window_set_always_on_top","args":{"value":"yes"}})"),
            err(4, "commande `window_set_always_on_top`, argument `value` : booléen attendu"));
  // The one label is the main window opened above. Had pin_section run despite its bad arguments,
  // an overlay could have been added.
  EXPECT_EQ(shell.created_labels().size(), 1u);
}

TEST_F(bridge_test, PinFromAnOverlayPageRunsOffTheMainThreadAndReplies) {
  auto main = open("main", true);
  // The argument is valid text, so it passes the argument checks and the command itself refuses
  // it. Its error reaches the page as it is, without the command and argument prefix.
  EXPECT_EQ(send(main, R"({"id":1,"cmd":"pin_section","args":{"freq":"Daily"}})"),
            err(1, "liste inconnue"));
  // Commands without a result answer with null, so the page still learns that they finished. The
  // fixture's teardown then checks that no window was touched from the worker.
  EXPECT_EQ(send(main, R"({"id":2,"cmd":"pin_section","args":{"freq":"daily"}})"), ok(2, "null"));
  auto overlay = shell.window("overlay-daily");
  ASSERT_TRUE(overlay && overlay->visible());
  EXPECT_EQ(send(overlay, R"({"id":3,"cmd":"unpin_section","args":{"freq":"daily"}})"),
            ok(3, "null"));
  EXPECT_FALSE(overlay->visible());
  // Hiding an unknown section is a quiet success, unlike pinning one, which is an error.
  EXPECT_EQ(send(overlay, R"({"id":4,"cmd":"unpin_section","args":{"freq":"nope"}})"),
            ok(4, "null"));
}

// None of these messages names a window: the target is the window whose page sent the message. The
// main window is open as well to show that it stays untouched.
TEST_F(bridge_test, WindowOperationsActOnTheCallingWindow) {
  auto main = open("main", true);
  auto overlay = open("overlay-once", true);
  // The window was opened with default settings at scale 1.0, so its size is the default 800 ×
  // 600.
  EXPECT_EQ(send(overlay, R"({"id":1,"cmd":"window_inner_size"})"),
            ok(1, R"({"height":600,"width":800})"));
  EXPECT_EQ(send(overlay, R"({"id":2,"cmd":"window_scale_factor"})"), ok(2, "1.0"));
  EXPECT_EQ(send(overlay, R"({"id":3,"cmd":"window_set_size","args":{"width":380,"height":38}})"),
            ok(3, "null"));
  EXPECT_EQ(send(overlay, R"({"id":4,"cmd":"window_set_always_on_top","args":{"value":false}})"),
            ok(4, "null"));
  EXPECT_EQ(send(overlay, R"({"id":5,"cmd":"window_start_dragging","args":{}})"), ok(5, "null"));
  // The height is fine, but one bad dimension refuses the whole request. Nothing for id 6 appears
  // in the recorded calls below.
  EXPECT_EQ(send(overlay, R"({"id":6,"cmd":"window_set_size","args":{"width":-1,"height":38}})"),
            err(6, "commande `window_set_size`, argument `width` : taille attendue"));
  // Far past the screen: bounded by the monitor's 1920 × 1080.
  EXPECT_EQ(
      send(overlay, R"({"id":7,"cmd":"window_set_size","args":{"width":30000,"height":30000}})"),
      ok(7, "null"));
  EXPECT_EQ(overlay->calls(),
            (std::vector<std::string>{"set_inner_size_logical 380 38", "set_always_on_top false",
                                      "start_dragging", "set_inner_size_logical 1920 1080"}));
  // The two read operations leave no trace in either list, because the fake window doesn't record
  // geometry or scale queries.
  EXPECT_EQ(main->calls(), std::vector<std::string>{});
}

TEST_F(bridge_test, OverlayLookCommandsActOnTheCallingOverlayOnlyAndAreRemembered) {
  auto main = open("main", true);
  auto overlay = open("overlay-daily", true);
  // The main window is refused before arguments are looked at: true is no valid opacity, yet the
  // error is about the operation.
  for (const char* cmd : {"overlay_look", "overlay_set_click_through", "overlay_set_opacity"})
    EXPECT_EQ(send(main, std::string(R"({"id":1,"cmd":")") + cmd + R"(","args":{"value":true}})"),
              err(1, std::string("opération non autorisée : ") + cmd));
  // An overlay with nothing remembered is fully opaque and takes clicks.
  EXPECT_EQ(send(overlay, R"({"id":2,"cmd":"overlay_look"})"),
            ok(2, R"({"clickThrough":false,"label":"overlay-daily","opacity":1.0})"));
  EXPECT_EQ(send(overlay, R"({"id":3,"cmd":"overlay_set_click_through","args":{"value":true}})"),
            ok(3, "null"));
  // The value 0.42 is accepted but kept as 0.4, as both the memory and the event show further
  // down.
  EXPECT_EQ(send(overlay, R"({"id":4,"cmd":"overlay_set_opacity","args":{"value":0.42}})"),
            ok(4, "null"));
  // Zero is outside the range, which would otherwise allow an overlay that can't be seen. The
  // earlier 0.4 must survive this refusal.
  EXPECT_EQ(send(overlay, R"({"id":5,"cmd":"overlay_set_opacity","args":{"value":0}})"),
            err(5, "commande `overlay_set_opacity`, argument `value` : opacité attendue, au-dessus "
                   "de 0 et au plus 1"));
  EXPECT_EQ(send(overlay, R"({"id":6,"cmd":"overlay_set_click_through","args":{"value":1}})"),
            err(6, "commande `overlay_set_click_through`, argument `value` : booléen attendu"));
  // The opacity is the page's to paint: the window is only told to let clicks through.
  EXPECT_EQ(overlay->calls(), std::vector<std::string>{"set_click_through true"});
  EXPECT_EQ(main->calls(), std::vector<std::string>{});
  // The look is read straight from the window memory, so this proves it was stored and not merely
  // sent to the pages.
  const auto r = memory.find("overlay-daily");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->click_through);
  EXPECT_DOUBLE_EQ(r->opacity, 0.4);
  // Every page hears the change, so the overlay can show its mark.
  EXPECT_EQ(events_in("main").back(),
            R"(window.__TAVRELL__.__dispatch("overlay-look",{"clickThrough":true,)"
            R"("label":"overlay-daily","opacity":0.4}))");
}

TEST_F(bridge_test, OnlyTheMainWindowReadsAndChangesTheGlobalKeys) {
  auto main = open("main", true);
  auto overlay = open("overlay-daily", true);
  // The action is registered with its default key before start, and start runs on the main thread
  // like the other shell work.
  keys.add({"toggle-overlays", "Ctrl+Shift+F9", [] {}});
  // Makes the shell treat this combination as already held by another program.
  shell.taken_keys.insert("Ctrl+Alt+F9");
  shell.sync([&] { keys.start(); });
  EXPECT_EQ(send(overlay, R"({"id":1,"cmd":"hotkeys_get"})"),
            err(1, "opération non autorisée : hotkeys_get"));
  EXPECT_EQ(send(main, R"({"id":2,"cmd":"hotkeys_get"})"),
            ok(2, R"({"available":true,"keys":{"toggle-overlays":{"error":null,)"
                  R"("key":"Ctrl+Shift+F9"}}})"));
  // The page's lower-case spelling meets the taken Ctrl+Alt+F9 all the same, and the page gets the
  // message for a taken key.
  EXPECT_EQ(send(main, R"({"id":3,"cmd":"hotkeys_set","args":{"id":"toggle-overlays",)"
                       R"("key":"ctrl+alt+f9"}})"),
            bridge::error_reply_script(3, std::string(hotkey_taken_message)));
  EXPECT_EQ(send(main, R"({"id":4,"cmd":"hotkeys_set","args":{"id":"toggle-overlays"}})"),
            err(4, "commande `hotkeys_set`, argument `key` : manquant"));
  // Neither the taken key nor the incomplete request may cost the user the old shortcut: it is
  // still bound.
  EXPECT_EQ(shell.bound["toggle-overlays"], "Ctrl+Shift+F9");
}

TEST_F(bridge_test, OpenedUrlsNotificationsAndOpener) {
  auto main = open("main", true);
  // Before a link has been opened the answer is null, not an empty array.
  EXPECT_EQ(send(main, R"({"id":1,"cmd":"deep_link_get_current"})"), ok(1, "null"));
  // The argument x isn't a link and is passed over. The upper-case scheme is matched and comes
  // back in lower case, with the rest of the link unchanged.
  opened.take_from_arguments(std::vector<std::string>{"x", "TAVRELL-CHECKLIST://login?ticket=abc"},
                             nullptr);
  EXPECT_EQ(send(main, R"({"id":2,"cmd":"deep_link_get_current"})"),
            ok(2, R"(["tavrell-checklist://login?ticket=abc"])"));
  EXPECT_EQ(send(main, R"({"id":3,"cmd":"notification_is_permission_granted"})"), ok(3, "true"));
  EXPECT_EQ(send(main, R"({"id":4,"cmd":"notification_request_permission"})"),
            ok(4, R"("granted")"));
  EXPECT_EQ(
      send(main, R"({"id":5,"cmd":"notification_notify","args":{"title":"Reset","body":"3"}})"),
      ok(5, "null"));
  EXPECT_EQ(notifier.shown, (std::vector<std::pair<std::string, std::string>>{{"Reset", "3"}}));

  const std::pair<const char*, bool> urls[] = {
      {"https://discord.com/x", true},
      {"http://a/", true},
      {"mailto:a@b.fr", true},
      {"tel:+33", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"HTTPS://x/", false},
      {"ftp://x/", false},
      {"tavrell-checklist://x", false},
  };
  // Starts above the ids used earlier and grows by one per link, so each reply can be matched to
  // its own request.
  int id = 10;
  for (const auto& [url, allowed] : urls) {
    // The link is pasted into the JSON unescaped, which works because no entry in the table holds
    // a quote or a backslash.
    const auto reply = send(main, R"({"id":)" + std::to_string(id) +
                                      R"(,"cmd":"opener_open_url","args":{"url":")" + url + "\"}}");
    if (allowed) {
      EXPECT_EQ(reply, ok(id, "null")) << url;
    } else {
      EXPECT_EQ(reply, err(id, std::string(bridge::refused_url_error))) << url;
    }
    ++id;
  }
  // Refused links must not reach the opener at all, so this list holds just the four allowed ones,
  // in order.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://discord.com/x", "http://a/",
                                                     "mailto:a@b.fr", "tel:+33"}));
}

TEST_F(bridge_test, PageEmitsReachEveryWindowButOnlyFromTrustedPages) {
  auto main = open("main", true);
  auto overlay = open("overlay-daily", true);
  auto other = open("settings", true);
  // All three emits are handled in one main-thread task; the drain that follows lets the resulting
  // scripts reach the windows.
  shell.sync([&] {
    dispatch.handle(overlay, "tavrell://app", R"({"emit":"pins","payload":{"a":1}})");
    dispatch.handle(other, "tavrell://app", R"({"emit":"from-other","payload":1})");
    dispatch.handle(main, "https://evil.example", R"({"emit":"from-evil","payload":1})");
  });
  shell.drain();
  // Exactly one script per window means that the sender hears its own event, that an emit gets no
  // reply, and that the other two were dropped. The settings window may listen although its own
  // emit is refused.
  const std::string expected = R"(window.__TAVRELL__.__dispatch("pins",{"a":1}))";
  for (const auto& w : {main, overlay, other})
    EXPECT_EQ(w->scripts(), std::vector<std::string>{expected}) << w->label();
}

} // namespace
