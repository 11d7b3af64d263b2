/*
 * Puts an icon in the notification area, opens its context menu and shows balloons through the
 * same icon. A hidden window receives the icon's events: window_proc finds the object from the
 * window's user data and handle passes clicks and menu choices to the tray_handler. The menu is
 * rebuilt from m_settings each time it opens, so a changed check mark needs no other update.
 * m_tooltip is kept for the same kind of reason: when the taskbar is created again, add_icon
 * restores the icon from stored state.
 */
#include "tray.hpp"

#include "core/identity.hpp"
#include "resources/resource_ids.h"
#include "shell.hpp"
#include "test_log.hpp"
#include "text.hpp"

#include <algorithm>
#include <cwchar>
#include <windowsx.h>

namespace tavrell::platform::win32 {
namespace {

// Together with the window handle this id names the icon, so add, modify and delete must all use
// the same pair, as base_data ensures.
constexpr UINT k_icon_id = 1;

// Copies into a fixed NOTIFYICONDATA field, cut on a character boundary so no half surrogate
// pair is left at the end.
template <size_t N> void copy_field(wchar_t (&field)[N], std::wstring_view text) {
  // One place is kept for the terminator. With N = 4 and two letters followed by a surrogate pair
  // (4 units), n starts at 3, text[2] is a high surrogate, and n drops to 2: only the letters are
  // copied.
  size_t n = std::min(text.size(), N - 1);
  if (n > 0 && n < text.size() && IS_HIGH_SURROGATE(text[n - 1])) --n;
  std::wmemcpy(field, text.data(), n);
  field[n] = L'\0';
}

// Gives null for empty or undecodable data; create then falls back to the program's own icon.
HICON icon_from_png(std::span<const std::uint8_t> png) {
  if (png.empty()) return nullptr;
  // Icon resources may hold PNG data; the system decodes it.
  return CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()),
                                  TRUE, 0x00030000, 32, 32, LR_DEFAULTCOLOR);
}

} // namespace

win32_tray::win32_tray(win32_shell& shell, const tray_settings& settings, tray_handler& handler)
    : m_shell(shell), m_settings(settings), m_handler(handler) {
  m_settings.icon_png = {}; // the caller's bytes are not kept
}

result<std::unique_ptr<win32_tray>>
win32_tray::create(win32_shell& shell, const tray_settings& settings, tray_handler& handler) {
  // From here on an early return destroys t, so the destructor must cope with a window or icon
  // that was never made.
  std::unique_ptr<win32_tray> t(new win32_tray(shell, settings, handler));
  HINSTANCE inst = GetModuleHandleW(nullptr);

  // The bytes are read from the argument, since the constructor has already cleared the copy in
  // m_settings.
  t->m_icon = icon_from_png(settings.icon_png);
  // Only an icon made from the PNG belongs to this object. The fallback is loaded with LR_SHARED
  // and must not be destroyed.
  t->m_own_icon = t->m_icon != nullptr;
  if (!t->m_icon)
    t->m_icon = static_cast<HICON>(
        LoadImageW(inst, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 32, 32, LR_SHARED));
  if (!t->m_icon) return fail(std::string(identity::missing_icon_error));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &window_proc;
  wc.hInstance = inst;
  wc.lpszClassName = window_class;
  // The class is never unregistered here, so a second tray in the same process finds it already
  // there.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(win32_error("RegisterClassExW (tray)"));
  // A hidden top-level window: the menu needs one that can take the foreground.
  t->m_hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, inst, t.get());
  if (!t->m_hwnd) return fail(win32_error("CreateWindowExW (tray)"));
  // Explorer announces a restart with this message; the icon must then be added again.
  t->m_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  // Must be set before add_icon, which reads it.
  t->m_tooltip = widen(settings.tooltip);
  if (auto added = t->add_icon(); !added) return added.error_value();
  return t;
}

win32_tray::~win32_tray() {
  // The shell holds a plain pointer to this tray, so it is told before anything is torn down.
  m_shell.tray_gone(this);
  if (m_hwnd) {
    NOTIFYICONDATAW nid = base_data();
    Shell_NotifyIconW(NIM_DELETE, &nid);
    // DestroyWindow sends messages while it runs; with the pointer cleared they go to
    // DefWindowProcW and not to an object being destroyed.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
  }
  if (m_own_icon && m_icon) DestroyIcon(m_icon);
}

NOTIFYICONDATAW win32_tray::base_data() const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = m_hwnd;
  nid.uID = k_icon_id;
  return nid;
}

// Runs at creation and again whenever the taskbar is recreated, so it may use only stored members.
result<void> win32_tray::add_icon() {
  NOTIFYICONDATAW nid = base_data();
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = callback_message;
  nid.hIcon = m_icon;
  copy_field(nid.szTip, m_tooltip);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
    test_log("tray-add failed");
    return fail(win32_error("Shell_NotifyIconW NIM_ADD"));
  }
  // Version 4: one WM_CONTEXTMENU for the menu and the event in LOWORD(lParam).
  nid.uVersion = NOTIFYICON_VERSION_4;
  // The version belongs to the added icon and must be requested after each NIM_ADD. The answer
  // decides how handle reads lParam.
  m_version4 = Shell_NotifyIconW(NIM_SETVERSION, &nid) != FALSE;
  test_log("tray-add " + narrow(m_tooltip));
  return {};
}

result<void> win32_tray::set_tooltip(const std::string& text) {
  // Stored before the system call: even if the change fails, the next add_icon uses the new text.
  m_tooltip = widen(text);
  NOTIFYICONDATAW nid = base_data();
  nid.uFlags = NIF_TIP | NIF_SHOWTIP;
  copy_field(nid.szTip, m_tooltip);
  if (!Shell_NotifyIconW(NIM_MODIFY, &nid))
    return fail(win32_error("Shell_NotifyIconW NIM_MODIFY"));
  test_log("tray-tooltip " + text);
  return {};
}

result<void> win32_tray::set_checked(std::string_view item_id, bool checked) {
  // Only the model changes, and only check entries match. A menu already open keeps its old mark;
  // the next one shows the new state.
  for (auto& item : m_settings.menu) {
    if (item.type == menu_item::kind::check && item.id == item_id) {
      item.checked = checked;
      test_log("tray-check " + std::string(item_id) + (checked ? " on" : " off"));
      return {};
    }
  }
  return fail("entrée de menu inconnue : " + std::string(item_id));
}

result<void> win32_tray::show_balloon(const std::string& title, const std::string& body) {
  NOTIFYICONDATAW nid = base_data();
  nid.uFlags = NIF_INFO;
  // Long texts are shortened, not refused: these fields hold 63 and 255 units plus the terminator.
  copy_field(nid.szInfoTitle, widen(title));
  copy_field(nid.szInfo, widen(body));
  nid.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  // NIIF_USER makes the balloon show this icon.
  nid.hBalloonIcon = m_icon;
  if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) return fail(win32_error("Shell_NotifyIconW NIF_INFO"));
  test_log("notify " + title + "|" + body);
  return {};
}

void win32_tray::show_menu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // Separators use up an index too, which keeps commands and entries aligned: with a separator at
  // 1, entry 2 still has command 1002.
  for (size_t i = 0; i < m_settings.menu.size(); ++i) {
    const auto& item = m_settings.menu[i];
    if (item.type == menu_item::kind::separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING;
    if (item.type == menu_item::kind::check && item.checked) flags |= MF_CHECKED;
    const std::wstring label = widen(item.label);
    AppendMenuW(menu, flags, first_command + i, label.c_str());
  }
  POINT pt{};
  GetCursorPos(&pt);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(m_hwnd);
  // Returns once the menu has closed. Without TPM_RETURNCMD the choice is not returned but reaches
  // handle as WM_COMMAND.
  TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, pt.x, pt.y, m_hwnd, nullptr);
  // An empty message makes the window go through its queue again after the menu; without it the
  // next menu may close as soon as it opens.
  PostMessageW(m_hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

LRESULT CALLBACK win32_tray::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<win32_tray*>(cs->lpCreateParams);
    // CreateWindowExW has not returned yet, and handle already needs the window for DefWindowProcW
    // during creation.
    self->m_hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<win32_tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT win32_tray::handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == callback_message) {
    // In version 4 the high word of lParam carries the icon id, so it has to be cut off; before
    // that, lParam is the bare event.
    const UINT event = m_version4 ? LOWORD(lp) : static_cast<UINT>(lp);
    switch (event) {
    case WM_LBUTTONUP:
      test_log("tray-left-click");
      m_handler.on_left_click();
      break;
    case WM_CONTEXTMENU:
      if (m_version4) show_menu();
      break;
    // Version 4 reports the button release as well as WM_CONTEXTMENU, so each mode listens to just
    // one of them; otherwise the menu would open twice.
    case WM_RBUTTONUP:
      if (!m_version4) show_menu();
      break;
    default:
      break; // presses, double clicks, the middle button and moves do nothing
    }
    return 0;
  }
  if (msg == WM_COMMAND && HIWORD(wp) == 0) {
    const UINT cmd = LOWORD(wp);
    // With 4 entries the valid commands are 1000 to 1003, and 1002 selects entry 2.
    if (cmd >= first_command && cmd < first_command + m_settings.menu.size()) {
      const auto& item = m_settings.menu[cmd - first_command];
      if (item.type != menu_item::kind::separator) {
        const std::string id = item.id; // the handler may change the menu model
        test_log("tray-menu " + id);
        m_handler.on_menu_item(id);
      }
    }
    return 0;
  }
  // The id is 0 if its registration failed. Without the first test it would then match WM_NULL,
  // which show_menu posts, and add the icon again.
  if (m_taskbar_created && msg == m_taskbar_created) {
    (void)add_icon();
    return 0;
  }
  return DefWindowProcW(m_hwnd, msg, wp, lp);
}

} // namespace tavrell::platform::win32
