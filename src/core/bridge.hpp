#pragma once
// The host side of the bridge: checks every message a page posts and carries out the calls
// the page permission set allows.
#include "core/bridge_message.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/opened_urls.hpp"
#include "core/worker_pool.hpp"
#include "platform/platform.hpp"

#include <array>
#include <memory>
#include <string_view>

namespace tavrell::bridge {

// Everything a page may call. Nothing else is carried out.
inline constexpr std::array<std::string_view, 14> permitted_operations{
    "pin_section",
    "unpin_section",
    "show_main_window",
    "set_tray_tooltip",
    "window_inner_size",
    "window_scale_factor",
    "window_set_size",
    "window_set_always_on_top",
    "window_start_dragging",
    "deep_link_get_current",
    "notification_is_permission_granted",
    "notification_request_permission",
    "notification_notify",
    "opener_open_url",
};

bool is_permitted_label(std::string_view label); // "main" or "overlay-*"
bool is_openable_url(std::string_view url);      // http://, https://, mailto:, tel:

class dispatcher {
public:
  dispatcher(platform::shell& shell, host_commands& commands, event_hub& events,
             opened_urls::store& opened, platform::notifier& notifier, platform::opener& opener,
             worker_pool& workers);

  // Main thread: a message posted by the page of `w`, whose origin the web view reported.
  void handle(const std::shared_ptr<platform::window>& w, std::string_view origin,
              std::string_view text);

private:
  using reply_fn = std::function<void(result<json>)>;
  void run_call(const std::shared_ptr<platform::window>& w, call c, reply_fn reply);

  platform::shell& m_shell;
  host_commands& m_commands;
  event_hub& m_events;
  opened_urls::store& m_opened;
  platform::notifier& m_notifier;
  platform::opener& m_opener;
  worker_pool& m_workers;
};

} // namespace tavrell::bridge
