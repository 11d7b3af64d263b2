#pragma once
// The window shell on GTK 3: the main loop, the web context every window shares, the private
// scheme that serves the embedded page set, monitors, the tray and work posted from threads.
#include "hotkeys.hpp"
#include "platform/platform.hpp"
#include "toolkit_types.hpp"
#include "window.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrell::platform::gtk {

struct shell_folders {
  std::filesystem::path web_data;  // local storage and the engine's other data
  std::filesystem::path web_cache; // the engine's caches
  std::filesystem::path icons;     // the tray icon as a file
};

class gtk_shell final : public shell {
public:
  explicit gtk_shell(shell_folders folders);
  ~gtk_shell() override;
  gtk_shell(const gtk_shell&) = delete;
  gtk_shell& operator=(const gtk_shell&) = delete;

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
  bool hotkeys_available() const override { return m_hotkeys.available(); }
  result<void> bind_hotkey(const std::string& id, const std::string& accelerator,
                           std::function<void()> on_press) override {
    return m_hotkeys.bind(id, accelerator, std::move(on_press));
  }

  static constexpr const char* scheme = "tavrell";
  static constexpr const char* host = "app";

private:
  result<void> start_web_context();
  static void on_scheme_request(WebKitURISchemeRequest* request, void* self);
  static int drain(void* self);

  shell_folders m_folders;
  std::thread::id m_main_thread;
  shell_client* m_client = nullptr;
  WebKitWebContext* m_context = nullptr;
  WebKitSettings* m_settings = nullptr;
  std::vector<std::shared_ptr<gtk_window>> m_windows;
  x11_hotkeys m_hotkeys;
  bool m_running = false;
  int m_exit_code = 0;

  std::mutex m_mutex; // guards m_tasks, m_drain_scheduled and m_ended
  std::deque<std::function<void()>> m_tasks;
  bool m_drain_scheduled = false;
  bool m_ended = false;
};

} // namespace tavrell::platform::gtk
