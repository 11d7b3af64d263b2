#include "discord/discord_sync.hpp"

#include "base/limits.hpp"
#include "base/log.hpp"
#include "legion/legion.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

namespace tavrell {
namespace {

namespace net = boost::asio;
using json = nlohmann::json;

// Waits for Discord's rate limits: nobody is waiting on a sync.
constexpr std::chrono::milliseconds k_sync_max_wait{60000};

} // namespace

std::string refusal(const api_response& r) {
  if (r.status == 0) return r.failure;
  std::string out = "HTTP " + std::to_string(r.status);
  const auto doc = json::parse(r.body, nullptr, false);
  if (doc.is_object()) {
    for (const char* field : {"message", "error"}) {
      if (const auto it = doc.find(field); it != doc.end() && it->is_string()) {
        out += " : " + it->get<std::string>().substr(0, 200);
        break;
      }
    }
  }
  return out;
}

discord_sync::discord_sync(net::io_context& ioc, legion& l, discord_http& api,
                           discord_settings settings)
    : m_ioc(ioc), m_legion(l), m_api(api), m_settings(std::move(settings)), m_wake(ioc),
      m_roster(l.roster()) {}

void discord_sync::start() {
  if (m_settings.bot_token.empty()) return;
  net::co_spawn(m_ioc, sync_loop(), log::coroutine_end("Discord : "));
}

const member_record* discord_sync::find(const std::string& id) const {
  for (const auto& m : m_roster) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

void discord_sync::signed_in(member_record record, std::function<void()> done) {
  ++m_sign_in_epoch;
  bool known = false;
  for (auto& m : m_roster) {
    if (m.id == record.id) {
      record.registered = m.registered;
      m = std::move(record);
      known = true;
      break;
    }
  }
  if (!known) m_roster.push_back(std::move(record));
  m_legion.apply_roster(m_roster, [this, done = std::move(done)] {
    done();
    request_sync();
  });
}

void discord_sync::left(const std::string& id) {
  if (!find(id)) return;
  ++m_sign_in_epoch;
  std::erase_if(m_roster, [&](const member_record& m) { return m.id == id; });
  m_legion.apply_roster(m_roster);
}

void discord_sync::request_sync() {
  if (m_settings.bot_token.empty()) return;
  if (m_syncing) {
    m_again = true;
  } else {
    m_wake.cancel();
  }
}

api_request discord_sync::bot_call(std::string target) const {
  api_request r;
  r.target = std::move(target);
  r.authorization = "Bot " + m_settings.bot_token;
  return r;
}

net::awaitable<void> discord_sync::know_roles(std::chrono::milliseconds max_wait) {
  if (!m_settings.bot_token.empty() && m_roles.empty()) co_await refresh_roles(max_wait);
}

net::awaitable<bool> discord_sync::refresh_roles(std::chrono::milliseconds max_wait) {
  const auto r = co_await m_api.send(
      bot_call("/guilds/" + url_encode(m_settings.guild_id) + "/roles"), max_wait);
  const auto list = json::parse(r.body, nullptr, false);
  if (r.status != 200 || !list.is_array()) {
    log::warn("synchronisation Discord : rôles illisibles (" + refusal(r) + ")");
    co_return false;
  }
  m_roles = parse_discord_roles(list);
  co_return true;
}

net::awaitable<std::optional<std::vector<member_record>>> discord_sync::fetch_roster() {
  if (!co_await refresh_roles(k_sync_max_wait)) co_return std::nullopt;
  std::vector<member_record> out;
  std::string after = "0";
  for (int page = 0; page < k_discord_max_pages; ++page) {
    const auto r =
        co_await m_api.send(bot_call("/guilds/" + url_encode(m_settings.guild_id) +
                                     "/members?limit=" + std::to_string(m_settings.page_size) +
                                     "&after=" + url_encode(after)),
                            k_sync_max_wait);
    const auto list = json::parse(r.body, nullptr, false);
    if (r.status != 200 || !list.is_array()) {
      log::warn("synchronisation Discord : membres illisibles (" + refusal(r) + ")");
      co_return std::nullopt;
    }
    std::string last;
    for (const auto& m : list) {
      if (m.is_object() && m.contains("user") && m["user"].is_object() &&
          m["user"].contains("id") && m["user"]["id"].is_string()) {
        last = m["user"]["id"].get<std::string>();
      }
      if (auto record = member_from_discord(m, m_roles, m_settings.officer_roles)) {
        out.push_back(std::move(*record));
      }
    }
    if (list.size() < m_settings.page_size || last.empty()) co_return out;
    after = last;
  }
  co_return out;
}

net::awaitable<void> discord_sync::sync_loop() {
  for (;;) {
    m_again = false;
    m_syncing = true;
    const auto epoch = m_sign_in_epoch;
    std::optional<std::vector<member_record>> next;
    try {
      next = co_await fetch_roster();
    } catch (const std::exception& e) {
      // One bad answer must not end the sync for the life of the server.
      log::warn(std::string("synchronisation Discord : ") + e.what());
    }
    m_syncing = false;
    if (next && epoch == m_sign_in_epoch) {
      for (auto& m : *next) {
        if (const auto* known = find(m.id)) m.registered = known->registered;
      }
      m_roster = std::move(*next);
      m_legion.apply_roster(m_roster);
    } else if (next) {
      m_again = true; // a sign-in changed the roster meanwhile: look again
    }
    if (m_again) continue;
    m_wake.expires_after(m_settings.sync_interval);
    boost::system::error_code ec;
    co_await m_wake.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

} // namespace tavrell
