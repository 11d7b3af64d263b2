// The test variant's pages: windows carry no web view. A test tool plays the page: it sends
// bridge messages to a window as WM_COPYDATA, and every script the host runs in a page is
// written to the test log (TAVRELL_TEST_LOG), as are the tray's doings.
#include "page_host.hpp"
#include "shell.hpp"
#include "test_log.hpp"
#include "text.hpp"
#include "window.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tavrell::platform::win32 {
namespace {

// dwData of a page message from the test tool: "TAVR". The payload is the page's origin, a
// line feed, then the message text.
constexpr ULONG_PTR k_page_message = 0x54415652;
constexpr DWORD k_max_page_message = 1 << 20;

std::mutex g_log_mutex; // guards the log file's appends

void write_test_log(std::string_view line) {
  const wchar_t* path = _wgetenv(L"TAVRELL_TEST_LOG");
  if (!path || !*path) return;
  std::lock_guard lock(g_log_mutex);
  FILE* f = _wfopen(path, L"ab");
  if (!f) return;
  std::string text(line);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

class stub_page final : public page_host {
public:
  stub_page(win32_window& window, win32_shell& shell) : m_window(window), m_shell(shell) {}

  void resize(const RECT&) override {}
  void set_visible(bool) override {}
  void focus() override {}
  void eval_script(std::string script) override {
    test_log("eval " + m_window.label() + " " + script);
  }

  bool handle_message(UINT msg, WPARAM, LPARAM lp, LRESULT& answer) override {
    if (msg != WM_COPYDATA) return false;
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!cds || cds->dwData != k_page_message || cds->cbData > k_max_page_message) return false;
    std::string data(static_cast<const char*>(cds->lpData), cds->cbData);
    const auto nl = data.find('\n');
    if (nl == std::string::npos || !m_shell.client()) return false;
    answer = TRUE;
    m_shell.client()->on_page_message(m_window.shared_from_this(), data.substr(0, nl),
                                      std::string_view(data).substr(nl + 1));
    return true;
  }

private:
  win32_window& m_window;
  win32_shell& m_shell;
};

class stub_engine final : public page_engine {
public:
  result<void> start(win32_shell& shell) override {
    m_shell = &shell;
    test_log("engine-start");
    return {};
  }
  std::unique_ptr<page_host> attach(win32_window& window, const window_settings&) override {
    test_log("window-created " + window.label());
    return std::make_unique<stub_page>(window, window.shell());
  }

private:
  win32_shell* m_shell = nullptr;
};

} // namespace

std::unique_ptr<page_engine> make_page_engine() {
  g_test_log_sink = write_test_log;
  return std::make_unique<stub_engine>();
}

} // namespace tavrell::platform::win32
