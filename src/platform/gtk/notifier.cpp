/*
 * Shows desktop notifications through libnotify, whose initialized state is shared by the whole
 * process. The constructor initializes it and ignores a failure; notify() tries again if needed
 * and reports the error; the destructor shuts it down if it is running.
 */
#include "notifier.hpp"

#include "core/identity.hpp"
#include "gobject.hpp"

#include <libnotify/notify.h>
#include <string>

namespace tavrell::platform::gtk {

gtk_notifier::gtk_notifier() {
  notify_init(std::string(identity::product_name).c_str());
}

gtk_notifier::~gtk_notifier() {
  if (notify_is_initted()) notify_uninit();
}

result<void> gtk_notifier::notify(const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init(std::string(identity::product_name).c_str()))
    return fail("libnotify : initialisation impossible");
  // An empty body is passed as null, which libnotify takes as no body text.
  gobject_ref<NotifyNotification> n(
      notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(),
                              std::string(identity::executable_name).c_str()));
  // Attributed to the program: the notification service finds our desktop entry by this id.
  notify_notification_set_hint_string(n.get(), "desktop-entry",
                                      std::string(identity::identifier).c_str());
  gerror err;
  if (!notify_notification_show(n.get(), err.out()))
    return fail(std::string("notification : ") + err.message());
  return {};
}

} // namespace tavrell::platform::gtk
