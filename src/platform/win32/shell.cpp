/*
 * Runs the event loop on the main thread and keeps the open windows, the hotkeys and a borrowed
 * pointer to the tray icon. A message-only window receives both WM_HOTKEY and the wake-ups from
 * post(), so work handed over by other threads runs on the main thread. run() starts the page
 * engine, queues on_ready() as a task and pumps messages until a quit message arrives. One mutex
 * guards the task queue and its accepting flag; the window list and hotkey tables are used without
 * a lock and belong to the main thread.
 */
#include "shell.hpp"

#include "core/hotkeys.hpp"
#include "core/identity.hpp"
#include "startup_error.hpp"
#include "test_log.hpp"
#include "text.hpp"
#include "tray.hpp"
#include "window.hpp"

#include <algorithm>
#include <cstdio>
#include <shellscalingapi.h>
#include <stdexcept>

namespace tavrell::platform::win32 {
namespace {

constexpr wchar_t k_dispatch_class[] = L"fr.tavrell.checklist-dispatch";
// Values from WM_APP up are left to applications, so this can't clash with a system message.
constexpr UINT k_run_tasks = WM_APP + 1;
constexpr UINT k_default_dpi = 96;

// The web view's private origin: a reserved .localhost name that never reaches the network,
// answered by the WebResourceRequested hook. https makes it a secure context.
constexpr char k_page_origin[] = "https://tavrell.localhost";

BOOL CALLBACK collect_monitor(HMONITOR mon, HDC, LPRECT, LPARAM out) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // Returning TRUE skips this monitor and lets the enumeration go on; FALSE would stop it.
  if (!GetMonitorInfoW(mon, &info)) return TRUE;
  UINT dpi_x = k_default_dpi;
  UINT dpi_y = k_default_dpi;
  if (FAILED(GetDpiForMonitor(mon, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0)
    dpi_x = k_default_dpi;
  monitor m;
  m.x = info.rcMonitor.left;
  m.y = info.rcMonitor.top;
  // Right and bottom lie just outside the rectangle, so the difference is the full size. A monitor
  // left of the primary one has a negative x.
  m.width = static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left);
  m.height = static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top);
  // 144 dpi gives 144 / 96 = 1.5.
  m.scale_factor = static_cast<double>(dpi_x) / k_default_dpi;
  m.work_x = info.rcWork.left;
  m.work_y = info.rcWork.top;
  m.work_width = static_cast<std::uint32_t>(info.rcWork.right - info.rcWork.left);
  m.work_height = static_cast<std::uint32_t>(info.rcWork.bottom - info.rcWork.top);
  auto* list = reinterpret_cast<std::vector<std::pair<monitor, bool>>*>(out);
  list->emplace_back(m, (info.dwFlags & MONITORINFOF_PRIMARY) != 0);
  return TRUE;
}

std::vector<std::pair<monitor, bool>> enumerate_monitors() {
  std::vector<std::pair<monitor, bool>> list;
  // The call returns only after the last callback, so the local list's address stays valid
  // throughout.
  EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

} // namespace

std::wstring page_engine::failure_message(std::string_view line) const {
  return startup_failed_message(line);
}

win32_shell::win32_shell() : m_main_thread(GetCurrentThreadId()), m_engine(make_page_engine()) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &dispatch_proc;
  wc.hInstance = inst;
  wc.lpszClassName = k_dispatch_class;
  RegisterClassExW(&wc);
  // Created on the main thread, whose loop must serve it; the shell pointer reaches WM_NCCREATE as
  // lpCreateParams.
  m_dispatch =
      CreateWindowExW(0, k_dispatch_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, this);
  if (!m_dispatch) throw std::runtime_error(win32_error("CreateWindowExW (dispatch)"));
}

win32_shell::~win32_shell() {
  {
    // Also covers a shell whose run() was never called or failed early.
    std::lock_guard lock(m_tasks_mutex);
    m_accepting = false;
    m_tasks.clear();
  }
  for (auto& w : m_windows)
    w->destroy();
  m_windows.clear();
  // The engine outlives the windows, whose pages it made.
  m_engine.reset();
  if (m_dispatch) DestroyWindow(m_dispatch);
}

int win32_shell::run(shell_client& client) {
  m_client = &client;
  // On failure run() ends here: no loop starts and on_ready() is never called.
  if (auto started = m_engine->start(*this); !started) {
    const std::string line = std::string(identity::startup_error) + " : " + started.error_text();
    std::fprintf(stderr, "%s\n", line.c_str());
    show_startup_error(m_engine->failure_message(line));
    return 1;
  }
  // Queued rather than called, so on_ready() runs once the loop is turning.
  post([this] { m_client->on_ready(); });
  MSG msg{};
  int code = 0;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) {
      code = 1;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // From here on post() returns false instead of taking work that nothing would run.
  std::lock_guard lock(m_tasks_mutex);
  m_accepting = false;
  m_tasks.clear();
  return code;
}

// May be called from any thread. True means the task was queued, not that it has run; tasks still
// waiting when the loop ends are dropped.
bool win32_shell::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_tasks_mutex);
    if (!m_accepting) return false;
    m_tasks.push_back(std::move(task));
  }
  // One wake-up per task; a lost one (full queue) is made up by the next, which drains all.
  PostMessageW(m_dispatch, k_run_tasks, 0, 0);
  return true;
}

void win32_shell::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(m_tasks_mutex);
      if (m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    // Called without the lock, since a task may itself call post() and std::mutex isn't recursive.
    // What it adds runs in this same pass.
    task();
  }
}

LRESULT CALLBACK win32_shell::dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Stores the shell for later messages, then falls through to DefWindowProcW, whose TRUE lets the
  // creation continue.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  if (msg == WM_HOTKEY) {
    auto* self = reinterpret_cast<win32_shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return 0;
    auto it = self->m_hotkey_actions.find(static_cast<int>(wp));
    // A press still queued when its key was rebound finds no action and is ignored.
    if (it != self->m_hotkey_actions.end()) {
      auto run = it->second; // the action may rebind keys
      run();
    }
    return 0;
  }
  if (msg == k_run_tasks) {
    auto* self = reinterpret_cast<win32_shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) self->run_tasks();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool win32_shell::is_main_thread() const {
  return GetCurrentThreadId() == m_main_thread;
}

result<std::shared_ptr<window>> win32_shell::create_window(const window_settings& settings) {
  for (auto& w : m_windows)
    if (w->label() == settings.label)
      return fail("une fenêtre « " + settings.label + " » existe déjà");
  auto w = std::make_shared<win32_window>(*this, settings);
  // Listed before create() runs, so windows() already includes it by then. A failure takes it off
  // again, which relies on it still being last.
  m_windows.push_back(w);
  if (auto made = w->create(*m_engine); !made) {
    m_windows.pop_back();
    return made.error_value();
  }
  return std::shared_ptr<window>(w);
}

void win32_shell::forget(win32_window* w) {
  auto it =
      std::find_if(m_windows.begin(), m_windows.end(), [w](const auto& p) { return p.get() == w; });
  if (it == m_windows.end()) return;
  auto keep = *it; // outlives the erase: the window may be the caller
  // Unlisted before destroy(), so a second forget() for the same window finds nothing and returns.
  m_windows.erase(it);
  keep->destroy();
}

std::vector<std::shared_ptr<window>> win32_shell::windows() {
  // A snapshot: it keeps its windows alive and doesn't follow later changes to the list.
  return {m_windows.begin(), m_windows.end()};
}

std::optional<monitor> win32_shell::primary_monitor() {
  for (auto& [m, primary] : enumerate_monitors())
    if (primary) return m;
  return std::nullopt;
}

std::vector<monitor> win32_shell::monitors() {
  std::vector<monitor> out;
  for (auto& [m, primary] : enumerate_monitors())
    out.push_back(m);
  return out;
}

result<std::unique_ptr<tray>> win32_shell::create_tray(const tray_settings& settings,
                                                       tray_handler& handler) {
  auto made = win32_tray::create(*this, settings, handler);
  if (!made) return made.error_value();
  // The caller owns the tray; this pointer is only borrowed and relies on tray_gone() to clear it.
  m_tray = made.value().get();
  return std::unique_ptr<tray>(std::move(made.value()));
}

void win32_shell::tray_gone(win32_tray* t) {
  // An older icon going away must not clear a newer one.
  if (m_tray == t) m_tray = nullptr;
}

result<void> win32_shell::request_exit(int code) {
  // PostQuitMessage acts on the calling thread's queue, so another thread has to go through
  // post().
  if (is_main_thread()) {
    PostQuitMessage(code);
    return {};
  }
  if (!post([code] { PostQuitMessage(code); })) return fail("la boucle d'événements est terminée");
  return {};
}

std::string win32_shell::page_origin() const {
  return k_page_origin;
}

// Needs the main thread, as RegisterHotKey refuses a window created by another thread. Binding an
// id again replaces its key and action.
result<void> win32_shell::bind_hotkey(const std::string& id, const std::string& accelerator,
                                      std::function<void()> on_press) {
  // "Ctrl+Shift+F9", as the core normalizes it.
  UINT mods = MOD_NOREPEAT;
  UINT vk = 0;
  std::size_t start = 0;
  // For "Ctrl+Shift+F9", start goes 0, 5, 11: two modifiers, then F9 as the last part, giving
  // VK_F1 + 9 - 1 = VK_F9. MOD_NOREPEAT keeps a held key from firing repeatedly.
  while (true) {
    const auto plus = accelerator.find('+', start);
    const std::string part = accelerator.substr(start, plus - start);
    if (plus == std::string::npos) {
      if (part.size() == 1)
        vk = static_cast<unsigned char>(part[0]); // A–Z and 0–9 are their own virtual keys
      else if (part.size() >= 2 && part[0] == 'F')
        vk = VK_F1 + static_cast<UINT>(std::stoi(part.substr(1)) - 1);
      break;
    }
    if (part == "Ctrl")
      mods |= MOD_CONTROL;
    else if (part == "Alt")
      mods |= MOD_ALT;
    else if (part == "Shift")
      mods |= MOD_SHIFT;
    else if (part == "Super")
      mods |= MOD_WIN;
    else
      return fail("touche inconnue : " + accelerator);
    start = plus + 1;
  }
  if (vk == 0) return fail("touche inconnue : " + accelerator);
  // A number is used up even when registration fails, so an old key and its replacement never
  // share one.
  const int hotkey = m_next_hotkey++;
  if (!RegisterHotKey(m_dispatch, hotkey, mods, vk)) {
    if (GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED)
      return fail(std::string(hotkey_taken_error));
    return fail(win32_error("RegisterHotKey " + accelerator));
  }
  // Reached only once the new key is registered, so a refusal above leaves the old binding
  // working.
  if (auto old = m_hotkey_ids.find(id); old != m_hotkey_ids.end()) {
    UnregisterHotKey(m_dispatch, old->second);
    m_hotkey_actions.erase(old->second);
  }
  m_hotkey_ids[id] = hotkey;
  m_hotkey_actions[hotkey] = std::move(on_press);
  test_log("hotkey " + id + " " + accelerator + " " + std::to_string(hotkey));
  return {};
}

} // namespace tavrell::platform::win32
