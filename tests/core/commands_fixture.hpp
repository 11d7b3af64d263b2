/*
 * Gives each test a shell whose main loop runs on its own thread, with the host commands connected
 * to it. SetUp starts the loop and TearDown ends it before checking that windows were touched on
 * that thread alone. Tests change windows through the shell's sync and read back recorded calls
 * and scripts.
 */
#pragma once
// A running fake shell with the host's commands over it; the test thread plays a worker.
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/overlay_look.hpp"
#include "core/window_state.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace tavrell::test {

class commands_fixture : public ::testing::Test {
protected:
  void SetUp() override { shell.start(); }
  void TearDown() override {
    shell.stop_and_join();
    for (const auto& label : shell.created_labels())
      EXPECT_FALSE(shell.window(label)->touched_off_main_thread()) << label;
  }

  // "overlay-closed" payloads seen by every page, in order (from the main window's scripts).
  std::vector<std::string> events_in(const std::string& label) {
    shell.drain();
    std::vector<std::string> out;
    if (auto w = shell.window(label))
      for (const auto& s : w->scripts())
        if (s.starts_with("window.__TAVRELL__.__dispatch(")) out.push_back(s);
    return out;
  }

  // Creation runs on the main thread, as window work must. A failed creation isn't reported here:
  // the caller gets null.
  std::shared_ptr<fake::fake_window> open(const std::string& label, bool visible) {
    shell.sync([&] {
      platform::window_settings s;
      s.label = label;
      s.visible = visible;
      (void)shell.create_window(s);
    });
    return shell.window(label);
  }

  // Declared first, so it outlives the members that refer to it.
  fake::fake_shell shell;
  event_hub events{shell};
  fake::fake_tray* tray = nullptr;
  // The tray lambda reads the pointer at each call, so a test can supply an icon later.
  host_commands commands{shell, events,
                         [this](platform::window_settings s) { return shell.create_window(s); },
                         [this]() -> platform::tray* { return tray; }};
  window_memory memory;
  overlay_looks looks{shell, memory, events};
};

inline std::string closed(const std::string& key) {
  return "window.__TAVRELL__.__dispatch(\"overlay-closed\",\"" + key + "\")";
}

} // namespace tavrell::test
