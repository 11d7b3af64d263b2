// The notification-area icon with its context menu (Shell_NotifyIconW). It also carries the
// desktop notifications, as balloons that Windows 10 and later show as toasts.
#pragma once

#include "platform/platform.hpp"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace tavrell::platform::win32 {

class win32_shell;

class win32_tray final : public tray {
public:
  // The window class of the icon's hidden window (the test tools look it up by this name).
  static constexpr wchar_t window_class[] = L"fr.tavrell.checklist-tray";
  static constexpr UINT callback_message = WM_APP + 7;
  static constexpr UINT first_command = 1000; // menu entry i has command first_command + i

  static result<std::unique_ptr<win32_tray>>
  create(win32_shell& shell, const tray_settings& settings, tray_handler& handler);
  ~win32_tray() override;
  win32_tray(const win32_tray&) = delete;
  win32_tray& operator=(const win32_tray&) = delete;

  result<void> set_tooltip(const std::string& text) override;
  result<void> set_checked(std::string_view item_id, bool checked) override;
  result<void> show_balloon(const std::string& title, const std::string& body);

private:
  win32_tray(win32_shell& shell, const tray_settings& settings, tray_handler& handler);
  result<void> add_icon();
  void show_menu();
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  NOTIFYICONDATAW base_data() const;

  win32_shell& m_shell;
  tray_settings m_settings; // the menu model; check marks are kept here
  tray_handler& m_handler;
  HWND m_hwnd = nullptr;
  HICON m_icon = nullptr;
  bool m_own_icon = false;
  bool m_version4 = false;
  UINT m_taskbar_created = 0;
  std::wstring m_tooltip;
};

} // namespace tavrell::platform::win32
