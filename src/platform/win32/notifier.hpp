#pragma once

#include "platform/platform.hpp"

namespace tavrell::platform::win32 {

class win32_shell;

// Desktop notifications as notification-area balloons under the process's application user
// model ID ("fr.tavrell.checklist"); Windows 10 and later show them as toasts. The WinRT toast
// route would need a Start-menu shortcut carrying that ID to show anything at all.
class win32_notifier final : public notifier {
public:
  explicit win32_notifier(win32_shell& shell) : m_shell(shell) {}
  result<void> notify(const std::string& title, const std::string& body) override;

private:
  win32_shell& m_shell;
};

} // namespace tavrell::platform::win32
