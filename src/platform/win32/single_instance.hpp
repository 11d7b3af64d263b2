// One running instance per user session: a named mutex decides, a hidden guard window of the
// first instance receives the command lines of later launches as WM_COPYDATA.
#pragma once

#include "platform/platform.hpp"

#include <windows.h>

namespace tavrell::platform::win32 {

class win32_single_instance final : public single_instance {
public:
  win32_single_instance() = default;
  ~win32_single_instance() override;
  win32_single_instance(const win32_single_instance&) = delete;
  win32_single_instance& operator=(const win32_single_instance&) = delete;

  result<instance_role> acquire(std::uint32_t code, std::span<const std::uint8_t> payload,
                                message_handler on_message) override;

private:
  static LRESULT CALLBACK guard_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  result<void> create_guard_window();

  HANDLE m_mutex = nullptr;
  HWND m_guard = nullptr;
  std::uint32_t m_code = 0;
  message_handler m_on_message;
};

} // namespace tavrell::platform::win32
