/*
 * Keeps the legion's roster in step with the Discord guild from two sides: a loop that fetches the
 * full member list at each interval, and sign-ins or departures that change one entry at once.
 * Both work on m_roster and hand it whole to the legion. A fetch suspends at each request, so the
 * roster can change while one is under way; m_sign_in_epoch reveals that, and the outdated list is
 * dropped and fetched again. Without a bot token the loop is not started, and sign-ins and
 * departures alone shape the roster.
 */
#include "discord/discord_sync.hpp"

#include "base/limits.hpp"
#include "base/log.hpp"
#include "legion/legion.hpp"

#include <algorithm>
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

// A refused call of the sync, in the officer's words: what Discord said and the setting to
// check. `roles_read`: the guild's roles came back, so a refusal of the member list is the
// missing intent rather than the guild.
std::string sync_failure(const api_response& r, const std::string& guild, bool roles_read) {
  const auto said = " (" + refusal(r) + ")";
  if (r.status == 0) return "Discord injoignable" + said;
  if (r.status == 401) {
    return "jeton du bot refusé par Discord" + said + " : vérifie TAVRELL_DISCORD_BOT_TOKEN";
  }
  // Must precede the next test, which takes the same two statuses: once the roles have been read,
  // the guild itself is known to be reachable.
  if ((r.status == 403 || r.status == 404) && roles_read) {
    return "Discord refuse la liste des membres" + said +
           " : active « Server Members Intent » sur la page Bot de l'application";
  }
  if (r.status == 403 || r.status == 404) {
    return "le bot n'a pas accès au serveur " + guild + said +
           " : vérifie TAVRELL_DISCORD_GUILD_ID et que le bot y est invité";
  }
  return "réponse inattendue de Discord" + said;
}

} // namespace

// Reduces an answer to its status and one short text, so that the raw body is not repeated in logs
// or on the terminal. A 404 whose message is "Unknown Guild" gives "HTTP 404 : Unknown Guild";
// `error` is used when there is no text in `message`, and the text is cut at 200 bytes.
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

// Starts from the legion's present roster, so the first sync finds the members already known and
// keeps their registered flags.
discord_sync::discord_sync(net::io_context& ioc, legion& l, discord_http& api,
                           discord_settings settings, sync_status& status)
    : m_ioc(ioc), m_legion(l), m_api(api), m_settings(std::move(settings)), m_status(status),
      m_wake(ioc), m_roster(l.roster()) {}

void discord_sync::start() {
  if (m_settings.bot_token.empty()) return;
  m_status.followed = true;
  net::co_spawn(m_ioc, sync_loop(), log::coroutine_end("Discord : "));
}

// The pointer goes into m_roster and is good only until that vector next changes.
const member_record* discord_sync::find(const std::string& id) const {
  for (const auto& m : m_roster) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// The epoch moves first, so a fetch already under way cannot overwrite this entry with older data.
// A known member keeps the registered flag held here; the sync is requested only after `done` has
// run.
void discord_sync::signed_in(member_record record, std::function<void()> done) {
  ++m_sign_in_epoch;
  if (const auto it = std::ranges::find(m_roster, record.id, &member_record::id);
      it != m_roster.end()) {
    record.registered = it->registered;
    *it = std::move(record);
  } else {
    m_roster.push_back(std::move(record));
  }
  m_legion.apply_roster(m_roster, [this, done = std::move(done)] {
    done();
    request_sync();
  });
}

// An unknown id changes nothing, not even the epoch. Otherwise the new epoch keeps a fetch in
// progress from bringing the member back.
void discord_sync::left(const std::string& id) {
  if (!find(id)) return;
  ++m_sign_in_epoch;
  std::erase_if(m_roster, [&](const member_record& m) { return m.id == id; });
  m_legion.apply_roster(m_roster);
}

// During a fetch there is no wait to cancel, so the request is remembered in m_again, and several
// of them fold into one more pass. Otherwise cancelling the timer wakes the loop at once.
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

// Fetches only while no roles are known. A refusal is logged and not passed on; m_roles stays
// empty, so the next call tries again.
net::awaitable<void> discord_sync::know_roles(std::chrono::milliseconds max_wait) {
  if (m_settings.bot_token.empty() || !m_roles.empty()) co_return;
  if (const auto refused = co_await refresh_roles(max_wait)) {
    log::warn("connexion Discord : rôles illisibles, " +
              sync_failure(*refused, m_settings.guild_id, false));
  }
}

// Returns the refused response, or nothing on success. m_roles is replaced only by a 200 holding
// an array, so a failure keeps the roles read earlier.
net::awaitable<std::optional<api_response>>
discord_sync::refresh_roles(std::chrono::milliseconds max_wait) {
  auto r = co_await m_api.send(bot_call("/guilds/" + url_encode(m_settings.guild_id) + "/roles"),
                               max_wait);
  const auto list = json::parse(r.body, nullptr, false);
  if (r.status != 200 || !list.is_array()) co_return std::move(r);
  m_roles = parse_discord_roles(list);
  co_return std::nullopt;
}

// After a failure the member count stays that of the last success, while the time and the error
// are those of this attempt.
void discord_sync::record(const fetched& outcome) {
  m_status.at = std::chrono::system_clock::now();
  m_status.guild_unreachable = outcome.guild_unreachable;
  if (outcome.members) {
    m_status.last = sync_status::outcome::ok;
    m_status.members = outcome.members->size();
    m_status.error.clear();
    log::info("synchronisation Discord : " + std::to_string(outcome.members->size()) +
              (outcome.members->size() == 1 ? " membre" : " membres"));
  } else {
    m_status.last = sync_status::outcome::failed;
    m_status.error = outcome.error;
    log::warn("synchronisation Discord impossible : " + outcome.error);
  }
}

// Roles come first because each member's classes and officer flag are worked out from them.
// `members` is set only at the end, so a refusal on a later page yields an error and not a partial
// roster.
net::awaitable<discord_sync::fetched> discord_sync::fetch_roster() {
  fetched result;
  if (const auto refused = co_await refresh_roles(k_sync_max_wait)) {
    result.error = sync_failure(*refused, m_settings.guild_id, false);
    result.guild_unreachable = refused->status == 403 || refused->status == 404;
    co_return result;
  }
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
      result.error = sync_failure(r, m_settings.guild_id, true);
      co_return result;
    }
    // Taken from the raw entry, before bots are dropped: a page holding only bots must still move
    // the cursor forward.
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
    // A short page is the last one: with a page size of 1000 and 2300 members, the pages hold
    // 1000, 1000 and 300. Without a last id there is nothing to continue from.
    if (list.size() < m_settings.page_size || last.empty()) break;
    after = last;
  }
  result.members = std::move(out);
  co_return result;
}

net::awaitable<void> discord_sync::sync_loop() {
  for (;;) {
    // Cleared before the fetch, so that a request arriving during it survives until the test at
    // the end.
    m_again = false;
    m_syncing = true;
    const auto epoch = m_sign_in_epoch;
    std::optional<std::vector<member_record>> next;
    try {
      auto outcome = co_await fetch_roster();
      record(outcome);
      next = std::move(outcome.members);
    } catch (const std::exception& e) {
      // One bad answer must not end the sync for the life of the server.
      fetched broken;
      broken.error = e.what();
      record(broken);
    }
    m_syncing = false;
    // If the epoch was 4 at the start and a sign-in made it 5, the fetched list may lack that
    // change and is not applied.
    if (next && epoch == m_sign_in_epoch) {
      for (auto& m : *next) {
        // Fetched records come with registered false; the flag is carried over from the present
        // roster before it is replaced.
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
    // Expiry and cancellation both lead to the next pass; the error code is captured because a
    // cancelled wait would otherwise throw and end the loop.
    co_await m_wake.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

} // namespace tavrell
