// What shows a page inside a window: the WebView2 controller in the program, a stand-in without
// any web view in the test variant. The window owns one and forwards size, visibility and
// scripts to it; the engine makes them.
#pragma once

#include "platform/platform.hpp"

#include <string>
#include <string_view>
#include <windows.h>

namespace tavrell::platform::win32 {

class win32_window;
class win32_shell;

class page_host {
public:
  virtual ~page_host() = default;
  virtual void resize(const RECT& client) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
  virtual void eval_script(std::string script) = 0;
  // A chance to handle a window message first (the test variant's page takes WM_COPYDATA).
  virtual bool handle_message(UINT, WPARAM, LPARAM, LRESULT&) { return false; }
};

class page_engine {
public:
  virtual ~page_engine() = default;
  // Called once when the event loop starts; a failure ends start-up with its description.
  virtual result<void> start(win32_shell& shell) = 0;
  // What the user is told when start() failed with `line` (what went to standard error).
  virtual std::wstring failure_message(std::string_view line) const;
  virtual std::unique_ptr<page_host> attach(win32_window& window,
                                            const window_settings& settings) = 0;
};

// Defined by webview_host.cpp (the program) or page_stub.cpp (the test variant).
std::unique_ptr<page_engine> make_page_engine();

} // namespace tavrell::platform::win32
