#pragma once
// Desktop notifications through the session's notification service (libnotify).
#include "platform/platform.hpp"

namespace tavrell::platform::gtk {

class gtk_notifier final : public notifier {
public:
  gtk_notifier();
  ~gtk_notifier() override;
  gtk_notifier(const gtk_notifier&) = delete;
  gtk_notifier& operator=(const gtk_notifier&) = delete;

  // Main thread.
  result<void> notify(const std::string& title, const std::string& body) override;
};

} // namespace tavrell::platform::gtk
