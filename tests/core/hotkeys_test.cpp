/*
 * Checks that typed key names end up in one spelling, and that hotkeys binds, refuses, saves and
 * reloads them through the fake shell. The accelerator table needs no fixture; the other tests
 * call start() and set() inside shell.sync(), which puts them on the main thread. The fixture
 * removes its temporary file before and after a test, so a key saved by one cannot replace the
 * defaults of the next.
 */
#include "commands_fixture.hpp"
#include "core/hotkeys.hpp"

#include <fstream>
#include <unistd.h>

namespace {

using namespace tavrell;

// Case and spaces do not matter, "Maj" is read as Shift, and modifiers come out in a fixed order:
// "Maj+Alt+o" gives "Alt+Shift+O".
TEST(Accelerator, NormalizesWhatTheUserTypesAndRefusesWhatIsNoKey) {
  // A null second entry means the input must be refused.
  const std::pair<const char*, const char*> rows[] = {
      {"Ctrl+Shift+F9", "Ctrl+Shift+F9"},
      {"shift + ctrl + f9", "Ctrl+Shift+F9"},
      {"Maj+Alt+o", "Alt+Shift+O"},
      {"Super+F24", "Super+F24"},
      {"Ctrl+7", "Ctrl+7"},
      {"F9", nullptr},         // no modifier: a game's own key
      {"Ctrl+Shift", nullptr}, // no key
      {"Ctrl+F25", nullptr},
      {"Ctrl+F0", nullptr},
      {"Ctrl+F09", nullptr},
      {"Ctrl+Ctrl+A", nullptr},
      {"Ctrl+A+Shift", nullptr},
      {"Ctrl++", nullptr},
      {"Ctrl+Tab", nullptr},
      {"", nullptr},
  };
  for (const auto& [in, out] : rows) {
    const auto n = normalize_accelerator(in);
    if (out)
      EXPECT_EQ(n, std::optional<std::string>(out)) << in;
    else
      EXPECT_FALSE(n) << in << " gave " << n.value_or("");
  }
}

class hotkeys_test : public test::commands_fixture {
protected:
  void SetUp() override {
    commands_fixture::SetUp();
    std::filesystem::remove(file);
    keys.add({"toggle-overlays", "Ctrl+Shift+F9", [this] { ++toggled; }});
    keys.add({"click-through", "Ctrl+Shift+F10", [this] { ++switched; }});
  }
  void TearDown() override {
    std::filesystem::remove(file);
    commands_fixture::TearDown();
  }
  bridge::json key_state(const std::string& id) { return keys.state()["keys"][id]; }

  // The process id keeps test programs running at the same time from sharing a file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tavrell-hotkeys-" + std::to_string(getpid()));
  // Declared after file, because its initialiser reads it.
  hotkeys keys{shell, file};
  int toggled = 0, switched = 0;
};

TEST_F(hotkeys_test, DefaultsAreBoundAndAKeyHeldElsewhereIsReportedNotHidden) {
  shell.taken_keys.insert("Ctrl+Shift+F10");
  shell.sync([&] { keys.start(); });
  EXPECT_TRUE(shell.press("Ctrl+Shift+F9"));
  EXPECT_EQ(toggled, 1);
  EXPECT_FALSE(shell.press("Ctrl+Shift+F10"));
  // The wanted key is still reported next to the error, although nothing is bound to it.
  EXPECT_EQ(key_state("click-through")["key"], "Ctrl+Shift+F10");
  EXPECT_EQ(key_state("click-through")["error"], std::string(hotkey_taken_message));
  EXPECT_TRUE(key_state("toggle-overlays")["error"].is_null());
}

TEST_F(hotkeys_test, AChangedKeyIsBoundSavedAndComesBackAtTheNextStart) {
  shell.taken_keys.insert("Ctrl+Alt+O");
  shell.sync([&] { keys.start(); });
  // ASSERT_ macros inside this lambda leave only the lambda, so the checks after sync() still run
  // when one of them fails.
  shell.sync([&] {
    // Refused: the former key keeps working and the file is not written.
    auto taken = keys.set("toggle-overlays", "ctrl+alt+o");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error_text(), hotkey_taken_message);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(keys.set("toggle-overlays", "F9").error_text(), hotkey_invalid_message);
    EXPECT_EQ(keys.set("nothing", "Ctrl+A").error_text(), "raccourci inconnu");
    ASSERT_TRUE(keys.set("click-through", "alt+shift+x").ok());
  });
  EXPECT_EQ(shell.bound["toggle-overlays"], "Ctrl+Shift+F9");
  EXPECT_EQ(shell.bound["click-through"], "Alt+Shift+X");
  EXPECT_TRUE(shell.press("Alt+Shift+X"));
  EXPECT_EQ(switched, 1);

  // Plays the next start: its built-in default is Ctrl+Shift+F10, so finding Alt+Shift+X shows
  // that the file was read.
  hotkeys later{shell, file};
  later.add({"click-through", "Ctrl+Shift+F10", [] {}});
  // Emptied so that the binding found below can only come from the new object.
  shell.bound.clear();
  shell.sync([&] { later.start(); });
  EXPECT_EQ(shell.bound["click-through"], "Alt+Shift+X");
}

TEST_F(hotkeys_test, WithoutGlobalKeysNothingIsBoundAndThePreferencesSaySo) {
  shell.hotkeys_on = false;
  shell.sync([&] { keys.start(); });
  EXPECT_TRUE(shell.bound.empty());
  EXPECT_EQ(keys.state()["available"], false);
  shell.sync([&] { EXPECT_FALSE(keys.set("toggle-overlays", "Ctrl+Shift+F8")); });
}

} // namespace
