#include "single_instance.hpp"

#include "core/instance_guard.hpp"
#include "core/opened_urls.hpp"
#include "text.hpp"

#include <vector>

namespace tavrell::platform::win32 {
namespace {

constexpr DWORD k_max_payload_bytes = static_cast<DWORD>(opened_urls::max_payload_bytes);

} // namespace

win32_single_instance::~win32_single_instance() {
  if (m_guard) DestroyWindow(m_guard);
  if (m_mutex) CloseHandle(m_mutex);
}

result<instance_role> win32_single_instance::acquire(std::uint32_t code,
                                                     std::span<const std::uint8_t> payload,
                                                     message_handler on_message) {
  const std::wstring mutex_name = widen(instance_guard::mutex_name);
  m_mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (!m_mutex) return fail(win32_error("CreateMutexW"));
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;

  if (!existed) {
    m_code = code;
    m_on_message = std::move(on_message);
    if (auto made = create_guard_window(); !made) return made.error_value();
    return instance_role::primary;
  }

  const std::wstring cls = widen(instance_guard::window_class);
  const std::wstring title = widen(instance_guard::window_title);
  HWND target = FindWindowW(cls.c_str(), title.c_str());
  if (!target) return instance_role::independent; // the first one is starting or leaving
  // The text travels NUL-terminated and cbData counts the terminator once (the payload may
  // carry it already).
  std::vector<std::uint8_t> data(payload.begin(), payload.end());
  if (data.empty() || data.back() != 0) data.push_back(0);
  // A hand-over the running instance would drop is refused here: this launch ends as a
  // forwarded one does, and never starts a second instance.
  if (data.size() > k_max_payload_bytes) return instance_role::refused;

  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  if (pid) AllowSetForegroundWindow(pid);

  COPYDATASTRUCT cds{};
  cds.dwData = code;
  cds.cbData = static_cast<DWORD>(data.size());
  cds.lpData = data.data();
  // SendMessage waits until the running instance has handled the launch.
  SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  return instance_role::forwarded;
}

result<void> win32_single_instance::create_guard_window() {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  const std::wstring cls = widen(instance_guard::window_class);
  const std::wstring title = widen(instance_guard::window_title);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &guard_proc;
  wc.hInstance = inst;
  wc.lpszClassName = cls.c_str();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(win32_error("RegisterClassExW"));

  // A top-level window (FindWindowW does not see message-only windows) that can never be seen.
  // Made a popup from the start: an overlapped window would be given a caption's minimum size.
  m_guard = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                            cls.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            inst, this);
  if (!m_guard) return fail(win32_error("CreateWindowExW (instance guard)"));
  SetWindowLongPtrW(m_guard, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
  return {};
}

LRESULT CALLBACK win32_single_instance::guard_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<win32_single_instance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg != WM_COPYDATA || !self) return DefWindowProcW(hwnd, msg, wp, lp);

  // Another process's bytes: bound the size, never read past cbData, stop at the first NUL.
  // Besides second launches, the guard hears the installer's request to quit before an upgrade.
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  if (!cds || cds->cbData > k_max_payload_bytes) return TRUE;
  if (cds->dwData != self->m_code && cds->dwData != instance_guard::quit_request_code) return TRUE;
  std::span<const std::uint8_t> bytes;
  if (cds->lpData && cds->cbData) {
    const auto* p = static_cast<const std::uint8_t*>(cds->lpData);
    size_t n = 0;
    while (n < cds->cbData && p[n] != 0)
      ++n;
    bytes = {p, n};
  }
  if (self->m_on_message) self->m_on_message(static_cast<std::uint32_t>(cds->dwData), bytes);
  return TRUE;
}

} // namespace tavrell::platform::win32
