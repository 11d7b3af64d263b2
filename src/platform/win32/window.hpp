// A top-level Win32 window carrying one page. Lives on the main thread.
#pragma once

#include "page_host.hpp"
#include "platform/platform.hpp"

#include <memory>
#include <windows.h>

namespace tavrell::platform::win32 {

class win32_shell;

class win32_window final : public window, public std::enable_shared_from_this<win32_window> {
public:
  win32_window(win32_shell& shell, const window_settings& settings);
  ~win32_window() override;
  win32_window(const win32_window&) = delete;
  win32_window& operator=(const win32_window&) = delete;

  // Creates the native window (hidden unless the settings say visible) and its page.
  result<void> create(page_engine& engine);
  void destroy();

  const std::string& label() const override { return m_settings.label; }
  result<void> show() override;
  result<void> hide() override;
  result<void> unminimize() override;
  result<void> focus() override;
  result<bool> is_visible() override;
  result<window_geometry> geometry() override;
  result<double> scale_factor() override;
  result<void> set_outer_position(std::int32_t x, std::int32_t y) override;
  result<void> set_inner_size(std::uint32_t width, std::uint32_t height) override;
  result<void> set_inner_size_logical(double width, double height) override;
  result<void> maximize() override;
  result<void> set_always_on_top(bool value) override;
  result<void> start_dragging() override;
  result<void> set_click_through(bool value) override;
  void eval_script(std::string script) override;

  HWND hwnd() const { return m_hwnd; }
  const window_settings& settings() const { return m_settings; }
  win32_shell& shell() { return m_shell; }

private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  DWORD style() const;
  DWORD ex_style() const;
  SIZE outer_size_for(std::uint32_t inner_w, std::uint32_t inner_h, UINT dpi) const;
  UINT dpi() const;
  void geometry_changed();

  win32_shell& m_shell;
  window_settings m_settings;
  HWND m_hwnd = nullptr;
  HBRUSH m_background = nullptr;
  std::unique_ptr<page_host> m_page;
  bool m_ready = false;            // created and known to the shell: events may go out
  bool m_pending_maximize = false; // maximize asked while hidden: applied when shown
  bool m_geometry_posted = false;  // a geometry report waits in the loop
};

} // namespace tavrell::platform::win32
