#include "window.hpp"

#include "resources/resource_ids.h"
#include "shell.hpp"
#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <dwmapi.h>
#include <windowsx.h>

namespace tavrell::platform::win32 {
namespace {

constexpr wchar_t k_window_class[] = L"fr.tavrell.checklist-window";
constexpr UINT k_default_dpi = 96;

bool register_class(WNDPROC proc) {
  static const bool registered = [proc] {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)) /* IDC_ARROW */;
    wc.hIcon = static_cast<HICON>(
        LoadImageW(inst, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    wc.hIconSm = static_cast<HICON>(
        LoadImageW(inst, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    wc.lpszClassName = k_window_class;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

LONG to_physical(double logical, double scale) {
  return static_cast<LONG>(std::lround(logical * scale));
}

} // namespace

win32_window::win32_window(win32_shell& shell, const window_settings& settings)
    : m_shell(shell), m_settings(settings) {}

win32_window::~win32_window() {
  destroy();
}

void win32_window::destroy() {
  m_ready = false;
  m_page.reset();
  if (m_hwnd) {
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
  }
  if (m_background) {
    DeleteObject(m_background);
    m_background = nullptr;
  }
}

DWORD win32_window::style() const {
  DWORD s = WS_CLIPCHILDREN;
  if (m_settings.decorations) {
    s |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (m_settings.resizable) s |= WS_THICKFRAME;
    if (m_settings.minimizable) s |= WS_MINIMIZEBOX;
    if (m_settings.maximizable) s |= WS_MAXIMIZEBOX;
  } else {
    // No caption or border; the sizing frame is kept (and removed from the client area in
    // WM_NCCALCSIZE) because the system draws its drop shadow around framed windows only.
    s |= WS_POPUP;
    if (m_settings.resizable || m_settings.shadow) s |= WS_THICKFRAME;
    if (m_settings.minimizable) s |= WS_MINIMIZEBOX;
    if (m_settings.maximizable) s |= WS_MAXIMIZEBOX;
  }
  return s;
}

DWORD win32_window::ex_style() const {
  DWORD s = 0;
  if (m_settings.always_on_top) s |= WS_EX_TOPMOST;
  if (m_settings.skip_taskbar)
    s |= WS_EX_TOOLWINDOW;
  else
    s |= WS_EX_APPWINDOW;
  if (!m_settings.focusable) s |= WS_EX_NOACTIVATE;
  return s;
}

UINT win32_window::dpi() const {
  UINT d = m_hwnd ? GetDpiForWindow(m_hwnd) : 0;
  return d ? d : k_default_dpi;
}

SIZE win32_window::outer_size_for(std::uint32_t inner_w, std::uint32_t inner_h, UINT dpi) const {
  RECT r{0, 0, static_cast<LONG>(inner_w), static_cast<LONG>(inner_h)};
  if (m_settings.decorations) AdjustWindowRectExForDpi(&r, style(), FALSE, ex_style(), dpi);
  return {r.right - r.left, r.bottom - r.top};
}

result<void> win32_window::create(page_engine& engine) {
  if (!register_class(&window_proc)) return fail(win32_error("RegisterClassExW"));
  HINSTANCE inst = GetModuleHandleW(nullptr);

  // Sizes and positions are logical; the primary monitor's scale turns them into pixels
  // (the overlay placement is computed in the same terms). WM_DPICHANGED adjusts later.
  auto primary = m_shell.primary_monitor();
  const double scale = primary ? primary->scale_factor : 1.0;
  const UINT create_dpi = static_cast<UINT>(std::lround(scale * k_default_dpi));
  const SIZE outer =
      outer_size_for(static_cast<std::uint32_t>(to_physical(m_settings.width, scale)),
                     static_cast<std::uint32_t>(to_physical(m_settings.height, scale)), create_dpi);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (m_settings.position) {
    x = to_physical(m_settings.position->x, scale);
    y = to_physical(m_settings.position->y, scale);
  } else if (m_settings.centered && primary) {
    x = primary->x + (static_cast<int>(primary->width) - outer.cx) / 2;
    y = primary->y + (static_cast<int>(primary->height) - outer.cy) / 2;
  }

  const auto& bg = m_settings.background;
  // A see-through window paints black where its page has nothing: black is clear on glass.
  const bool see_through = bg.a < 255;
  m_background = CreateSolidBrush(see_through ? RGB(0, 0, 0) : RGB(bg.r, bg.g, bg.b));
  const std::wstring title = widen(m_settings.title);
  m_hwnd = CreateWindowExW(ex_style(), k_window_class, title.c_str(), style(), x, y, outer.cx,
                           outer.cy, nullptr, nullptr, inst, this);
  if (!m_hwnd) return fail(win32_error("CreateWindowExW " + m_settings.label));

  if (!m_settings.decorations) {
    // A one-pixel glass margin lets the compositor draw the system shadow around the frameless
    // window; a see-through window is glass all over, so the desktop shows wherever its page
    // (with a transparent web view) paints nothing. Without a compositor (or under emulation)
    // this fails harmlessly.
    MARGINS margins = see_through ? MARGINS{-1, -1, -1, -1} : MARGINS{1, 1, 1, 1};
    if (m_settings.shadow || see_through) DwmExtendFrameIntoClientArea(m_hwnd, &margins);
    SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  m_page = engine.attach(*this, m_settings);
  RECT client{};
  GetClientRect(m_hwnd, &client);
  if (m_page) m_page->resize(client);
  m_ready = true;
  if (m_settings.visible) {
    (void)show();
    if (m_settings.focused) (void)focus();
  }
  return {};
}

result<void> win32_window::show() {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  if (m_pending_maximize) {
    m_pending_maximize = false;
    ShowWindow(m_hwnd, m_settings.focusable ? SW_SHOWMAXIMIZED : SW_MAXIMIZE);
  } else if (!IsWindowVisible(m_hwnd)) {
    ShowWindow(m_hwnd, SW_SHOWNA); // showing never takes the focus from anyone
  }
  return {};
}

result<void> win32_window::hide() {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  ShowWindow(m_hwnd, SW_HIDE);
  return {};
}

result<void> win32_window::unminimize() {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  if (IsIconic(m_hwnd)) ShowWindow(m_hwnd, SW_RESTORE);
  return {};
}

result<void> win32_window::focus() {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  if (!m_settings.focusable) return fail("fenêtre sans focus : " + label());
  if (!SetForegroundWindow(m_hwnd)) {
    // Still bring it up; Windows may refuse the foreground to a background process.
    SetWindowPos(m_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  }
  if (m_page) m_page->focus();
  return {};
}

result<bool> win32_window::is_visible() {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  return IsWindowVisible(m_hwnd) != FALSE;
}

result<window_geometry> win32_window::geometry() {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  window_geometry g;
  RECT client{};
  RECT outer{};
  if (!GetClientRect(m_hwnd, &client) || !GetWindowRect(m_hwnd, &outer))
    return fail(win32_error("GetWindowRect " + label()));
  g.width = static_cast<std::uint32_t>(client.right - client.left);
  g.height = static_cast<std::uint32_t>(client.bottom - client.top);
  g.x = outer.left;
  g.y = outer.top;
  g.maximized = IsZoomed(m_hwnd) || m_pending_maximize;
  g.visible = IsWindowVisible(m_hwnd) != FALSE;
  g.decorated = m_settings.decorations;
  g.fullscreen = false;
  return g;
}

result<double> win32_window::scale_factor() {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  return static_cast<double>(dpi()) / k_default_dpi;
}

result<void> win32_window::set_outer_position(std::int32_t x, std::int32_t y) {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  if (!SetWindowPos(m_hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return fail(win32_error("SetWindowPos " + label()));
  return {};
}

result<void> win32_window::set_inner_size(std::uint32_t width, std::uint32_t height) {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  const SIZE outer = outer_size_for(width, height, dpi());
  if (!SetWindowPos(m_hwnd, nullptr, 0, 0, outer.cx, outer.cy,
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
    return fail(win32_error("SetWindowPos " + label()));
  return {};
}

result<void> win32_window::set_inner_size_logical(double width, double height) {
  if (!(width >= 0 && height >= 0 && width < 1e6 && height < 1e6)) return fail("taille invalide");
  const double scale = static_cast<double>(dpi()) / k_default_dpi;
  return set_inner_size(static_cast<std::uint32_t>(to_physical(width, scale)),
                        static_cast<std::uint32_t>(to_physical(height, scale)));
}

result<void> win32_window::maximize() {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  // Maximizing shows a window; a hidden one keeps the wish until it is shown.
  if (!IsWindowVisible(m_hwnd))
    m_pending_maximize = true;
  else
    ShowWindow(m_hwnd, SW_MAXIMIZE);
  return {};
}

result<void> win32_window::set_always_on_top(bool value) {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  if (!SetWindowPos(m_hwnd, value ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
    return fail(win32_error("SetWindowPos " + label()));
  return {};
}

result<void> win32_window::set_click_through(bool value) {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  // WS_EX_TRANSPARENT lets clicks through only on a layered window, and a layered window is
  // drawn only once its attributes are set: fully opaque here, the page fades its own
  // background.
  LONG_PTR ex = GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE);
  ex &= ~static_cast<LONG_PTR>(WS_EX_LAYERED | WS_EX_TRANSPARENT);
  if (value) ex |= WS_EX_LAYERED | WS_EX_TRANSPARENT;
  SetLastError(0);
  if (!SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE, ex) && GetLastError() != 0)
    return fail(win32_error("SetWindowLongPtrW " + label()));
  if (value && !SetLayeredWindowAttributes(m_hwnd, 0, 255, LWA_ALPHA))
    return fail(win32_error("SetLayeredWindowAttributes " + label()));
  return {};
}

result<void> win32_window::start_dragging() {
  if (!m_hwnd) return fail("fenêtre détruite : " + label());
  // The system's own move loop, as if the caption had been pressed where the cursor is. Posted,
  // so the bridge call that asked for it returns before the loop runs.
  POINT pt{};
  GetCursorPos(&pt);
  ReleaseCapture();
  PostMessageW(m_hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pt.x, pt.y));
  return {};
}

void win32_window::eval_script(std::string script) {
  if (m_page) m_page->eval_script(std::move(script));
}

void win32_window::geometry_changed() {
  // Reported from the loop, once per burst of moves and resizes: never from inside a window
  // call the application is making (restoring a remembered geometry moves, then sizes).
  if (!m_ready || m_geometry_posted) return;
  m_geometry_posted = true;
  std::weak_ptr<win32_window> self = weak_from_this();
  m_shell.post([self] {
    auto w = self.lock();
    if (!w) return;
    w->m_geometry_posted = false;
    if (w->m_ready && w->m_shell.client()) w->m_shell.client()->on_geometry_changed(*w);
  });
}

LRESULT CALLBACK win32_window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<win32_window*>(cs->lpCreateParams);
    self->m_hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<win32_window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT win32_window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (m_page) {
    LRESULT answer = 0;
    if (m_page->handle_message(msg, wp, lp, answer)) return answer;
  }
  switch (msg) {
  case WM_NCCALCSIZE:
    if (!m_settings.decorations && wp) {
      // The whole window is client area. A maximized frameless window would overhang the
      // monitor by its frame: keep that part out.
      if (IsZoomed(m_hwnd)) {
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
        const int frame = GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi()) +
                          GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi());
        InflateRect(&params->rgrc[0], -frame, -frame);
      }
      return 0;
    }
    break;
  case WM_GETMINMAXINFO: {
    auto* info = reinterpret_cast<MINMAXINFO*>(lp);
    const double scale = static_cast<double>(dpi()) / k_default_dpi;
    const SIZE min = outer_size_for(
        static_cast<std::uint32_t>(to_physical(m_settings.min_width, scale)),
        static_cast<std::uint32_t>(to_physical(m_settings.min_height, scale)), dpi());
    if (m_settings.min_width > 0) info->ptMinTrackSize.x = min.cx;
    if (m_settings.min_height > 0) info->ptMinTrackSize.y = min.cy;
    return 0;
  }
  case WM_MOUSEACTIVATE:
    if (!m_settings.focusable) return MA_NOACTIVATE;
    break;
  case WM_SIZE: {
    if (m_page) {
      RECT client{};
      GetClientRect(m_hwnd, &client);
      m_page->resize(client);
      m_page->set_visible(wp != SIZE_MINIMIZED && IsWindowVisible(m_hwnd));
    }
    geometry_changed();
    return 0;
  }
  case WM_MOVE:
    geometry_changed();
    return 0;
  case WM_SHOWWINDOW:
    // The page follows the window: a hidden window's web view stops painting.
    if (m_page) m_page->set_visible(wp != FALSE && !IsIconic(m_hwnd));
    break;
  case WM_DISPLAYCHANGE:
    // A monitor came, went or changed its resolution: every window back onto one.
    if (m_shell.client()) m_shell.client()->on_monitors_changed();
    break;
  case WM_DPICHANGED: {
    const auto* suggested = reinterpret_cast<const RECT*>(lp);
    SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top,
                 suggested->right - suggested->left, suggested->bottom - suggested->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  case WM_CLOSE:
    if (m_ready && m_shell.client() &&
        m_shell.client()->on_close_requested(*this) == close_decision::prevent)
      return 0;
    m_shell.forget(this);
    return 0;
  case WM_ERASEBKGND: {
    RECT r{};
    GetClientRect(m_hwnd, &r);
    FillRect(reinterpret_cast<HDC>(wp), &r, m_background);
    return 1;
  }
  default:
    break;
  }
  return DefWindowProcW(m_hwnd, msg, wp, lp);
}

} // namespace tavrell::platform::win32
