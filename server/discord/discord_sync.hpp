#pragma once
// The roster followed from the legion's Discord server (guild). With a bot token the guild's
// roles and members are read at start, every `sync_interval` and after each sign-in, and
// become the legion's roster; the legion tells the connections what changed and closes those
// of members who left with 4001 "departed". Without a bot the roster follows the sign-ins.
#include "base/asio_awaitable.hpp"
#include "discord/discord_http.hpp"
#include "discord/discord_roster.hpp"
#include "discord/discord_settings.hpp"
#include "discord/sync_status.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrell {

class legion;

// What Discord said when it refused, for the log: its status and own message, never a body
// that could hold a token.
std::string refusal(const api_response& r);

class discord_sync {
public:
  // `api` is shared with the sign-in, so both keep to the same rate limits. Each sync's outcome
  // is logged (one line) and kept in `status`.
  discord_sync(boost::asio::io_context& ioc, legion& l, discord_http& api,
               discord_settings settings, sync_status& status);
  discord_sync(const discord_sync&) = delete;
  discord_sync& operator=(const discord_sync&) = delete;

  // Starts following the guild (with a bot token; without one there is nothing to read).
  void start();

  // The guild's roles, read once if none are known yet and a bot may read them.
  boost::asio::awaitable<void> know_roles(std::chrono::milliseconds max_wait);
  const discord_roles& roles() const { return m_roles; }
  // The member as this roster last had them.
  const member_record* find(const std::string& id) const;

  // A member who just signed in joins the roster (keeping their registration); `done` runs
  // once that is committed, and a sync follows.
  void signed_in(member_record record, std::function<void()> done);
  // A user found outside the guild at sign-in leaves the roster.
  void left(const std::string& id);

private:
  void request_sync();
  // Nothing when the roles were read, else Discord's refusal.
  boost::asio::awaitable<std::optional<api_response>>
  refresh_roles(std::chrono::milliseconds max_wait);
  struct fetched {
    std::optional<std::vector<member_record>> members;
    std::string error;
    bool guild_unreachable = false;
  };
  boost::asio::awaitable<fetched> fetch_roster();
  void record(const fetched& outcome);
  boost::asio::awaitable<void> sync_loop();
  api_request bot_call(std::string target) const;

  boost::asio::io_context& m_ioc;
  legion& m_legion;
  discord_http& m_api;
  discord_settings m_settings;
  sync_status& m_status;
  boost::asio::steady_timer m_wake;
  std::vector<member_record> m_roster; // the roster as this sync last made it
  discord_roles m_roles;
  // Counts the sign-ins that changed the roster: a sync that began before one of them does
  // not know that member yet and must not overwrite the roster with its older view.
  std::uint64_t m_sign_in_epoch = 0;
  bool m_syncing = false;
  bool m_again = false;
};

} // namespace tavrell
