// The Win32 event loop and the windows, monitors and tray it owns. Main thread, except post().
#pragma once

#include "page_host.hpp"
#include "platform/platform.hpp"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <windows.h>

namespace tavrell::platform::win32 {

class win32_window;
class win32_tray;

class win32_shell final : public shell {
public:
  win32_shell();
  ~win32_shell() override;
  win32_shell(const win32_shell&) = delete;
  win32_shell& operator=(const win32_shell&) = delete;

  int run(shell_client& client) override;
  bool post(std::function<void()> task) override;
  bool is_main_thread() const override;
  result<std::shared_ptr<window>> create_window(const window_settings& settings) override;
  std::vector<std::shared_ptr<window>> windows() override;
  std::optional<monitor> primary_monitor() override;
  std::vector<monitor> monitors() override;
  result<std::unique_ptr<tray>> create_tray(const tray_settings& settings,
                                            tray_handler& handler) override;
  result<void> request_exit(int code) override;
  std::string page_origin() const override;
  bool hotkeys_available() const override { return true; }
  result<void> bind_hotkey(const std::string& id, const std::string& accelerator,
                           std::function<void()> on_press) override;

  shell_client* client() const { return m_client; }
  // A window whose close went ahead: destroyed and dropped from the list.
  void forget(win32_window* w);
  // The notification-area icon, which also carries the notifications; null before the setup.
  win32_tray* tray_icon() const { return m_tray; }
  void tray_gone(win32_tray* t);

private:
  static LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run_tasks();

  DWORD m_main_thread;
  HWND m_dispatch = nullptr; // message-only window that runs posted tasks, modal loops included
  std::mutex m_tasks_mutex;  // guards m_tasks and m_accepting
  std::deque<std::function<void()>> m_tasks;
  bool m_accepting = true;
  shell_client* m_client = nullptr;
  std::unique_ptr<page_engine> m_engine;
  std::vector<std::shared_ptr<win32_window>> m_windows;
  win32_tray* m_tray = nullptr;
  // RegisterHotKey ids on m_dispatch: by the core's id, and what each does on WM_HOTKEY.
  std::map<std::string, int> m_hotkey_ids;
  std::map<int, std::function<void()>> m_hotkey_actions;
  int m_next_hotkey = 1;
};

} // namespace tavrell::platform::win32
