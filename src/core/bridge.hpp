#pragma once
// The host side of the bridge: checks every message a page posts and carries out the calls
// the page permission set allows.
#include "core/bridge_message.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/hotkeys.hpp"
#include "core/opened_urls.hpp"
#include "core/overlay_look.hpp"
#include "core/worker_pool.hpp"
#include "platform/platform.hpp"

#include <memory>
#include <string_view>

namespace tavrell::bridge {

bool is_permitted_label(std::string_view label); // "main" or "overlay-*"
bool is_openable_url(std::string_view url);      // http://, https://, mailto:, tel:
// What every opener answers for any other address.
inline constexpr std::string_view refused_url_error =
    "adresse refusée : seules les adresses http://, https://, mailto: et tel: s'ouvrent";

// What the calls a page may make act on.
struct services {
  platform::shell& shell;
  host_commands& commands;
  opened_urls::store& opened;
  platform::notifier& notifier;
  platform::opener& opener;
  worker_pool& workers;
  overlay_looks& looks;
  hotkeys& keys;
};

using reply_fn = std::function<void(result<json>)>;

// One operation a page may call: its name and what carries it out (on the main thread; the
// handler replies, at once or later from any thread). The table of these in bridge.cpp is the
// whole permission set: a name outside it is refused, and nothing is carried out elsewhere.
struct command {
  enum class windows { all, overlays, main }; // which windows' pages may call it
  std::string_view name;
  windows callers;
  void (*run)(services& with, const std::shared_ptr<platform::window>& caller, const call& c,
              const reply_fn& reply);
};

const command* find_command(std::string_view name); // null: not permitted

class dispatcher {
public:
  dispatcher(platform::shell& shell, host_commands& commands, event_hub& events,
             opened_urls::store& opened, platform::notifier& notifier, platform::opener& opener,
             worker_pool& workers, overlay_looks& looks, hotkeys& keys);

  // Main thread: a message posted by the page of `w`, whose origin the web view reported.
  void handle(const std::shared_ptr<platform::window>& w, std::string_view origin,
              std::string_view text);

private:
  services m_services;
  event_hub& m_events;
};

} // namespace tavrell::bridge
