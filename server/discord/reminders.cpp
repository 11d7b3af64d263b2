#include "discord/reminders.hpp"

#include "base/log.hpp"
#include "discord/discord_http.hpp"
#include "legion/legion.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <nlohmann/json.hpp>

namespace tavrell {
namespace {

namespace net = boost::asio;
using json = nlohmann::json;

// Rate limits are waited out up to this long per post; a reset is hours away.
constexpr std::chrono::milliseconds k_post_max_wait{60000};
// A failed post is tried once more after this pause.
constexpr std::chrono::seconds k_retry_delay{3};

std::string section_heading(const reminder_section& s) {
  const char* reset = s.section == freq::weekly ? "Reset hebdomadaire" : "Reset quotidien";
  return std::string("**") + reset + " dans " + format_lead(s.lead) + "** · encore à faire :";
}

std::string member_line(const behind_member& m) {
  auto line = m.mention + " · " + std::to_string(m.open) + (m.open == 1 ? " tâche" : " tâches");
  // A name of the roster file may be long; no line may make a message too long on its own.
  // The cut falls before a character, never inside one: the message must stay UTF-8.
  if (line.size() > k_discord_message_limit) {
    auto end = k_discord_message_limit;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
      --end;
    line.resize(end);
  }
  return line;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string mention_for(const member_record& m) {
  // Discord user ids are snowflakes: 17 digits and more.
  if (m.id.size() >= 17 && all_digits(m.id)) return "<@" + m.id + ">";
  return "@" + m.name;
}

std::string format_lead(std::chrono::seconds lead) {
  const auto s = lead.count();
  if (s < 60) return std::to_string(s) + " s";
  const auto minutes = s / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const auto h = minutes / 60;
  const auto m = minutes % 60;
  if (m == 0) return std::to_string(h) + " h";
  return std::to_string(h) + " h " + (m < 10 ? "0" : "") + std::to_string(m);
}

reminder_section behind_in(legion& l, freq section, std::chrono::seconds lead, std::int64_t at_ms) {
  reminder_section out{section, lead, {}};
  std::map<std::pair<std::string, std::string_view>, std::int64_t> values;
  for (auto& e : l.data().progress_for({l.resets().period_key(section, at_ms)})) {
    const auto task = l.catalogue().find_active(e.task);
    if (task) values[{e.member, task->id}] = e.value;
  }
  // The legion's own tasks in use count as the built-in ones do.
  const auto in_use = l.catalogue().section_now(section);
  for (const auto& m : l.roster()) {
    if (!m.registered || !l.activity_of(m.id).reminders) continue;
    int open = 0;
    for (const auto& t : in_use) {
      const auto it = values.find({m.id, t.id});
      if (it == values.end() || it->second < t.target) ++open;
    }
    if (open > 0) out.members.push_back({mention_for(m), open});
  }
  std::stable_sort(out.members.begin(), out.members.end(),
                   [](const behind_member& a, const behind_member& b) { return a.open > b.open; });
  return out;
}

std::vector<std::string> reminder_messages(const std::vector<reminder_section>& sections) {
  std::vector<std::string> out;
  std::string current;
  const auto add = [&](const std::string& line) {
    // Lengths in bytes: never fewer than Discord's characters, so the limit holds.
    if (!current.empty() && current.size() + 1 + line.size() > k_discord_message_limit) {
      out.push_back(std::move(current));
      current.clear();
    }
    if (!current.empty()) current.push_back('\n');
    current += line;
  };
  for (const auto& s : sections) {
    if (s.members.empty()) continue;
    add(section_heading(s));
    for (const auto& m : s.members)
      add(member_line(m));
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

namespace {

class reminders final : public reminder_service {
public:
  reminders(net::io_context& ioc, legion& l, std::string bot_token, reminder_settings settings,
            base_url api)
      : m_ioc(ioc), m_legion(l), m_bot_token(std::move(bot_token)), m_settings(std::move(settings)),
        m_api(ioc.get_executor(), std::move(api)), m_timer(ioc) {}

  void start() { net::co_spawn(m_ioc, run(), log::coroutine_end("rappels Discord arrêtés : ")); }

  void stop() override {
    m_stopped = true;
    m_timer.cancel();
  }

private:
  struct planned {
    std::chrono::seconds lead;
    std::int64_t reset; // the reset this reminder comes before
    std::int64_t due() const { return reset - lead.count() * 1000; }
  };

  // The first reset whose reminder time is still ahead: a server started inside the lead
  // time does not post late (it may have posted before it was restarted).
  planned first(freq section, std::chrono::seconds lead, std::int64_t now) const {
    planned p{lead, m_legion.resets().next_reset(section, now)};
    while (p.due() <= now)
      p.reset = m_legion.resets().next_reset(section, p.reset);
    return p;
  }

  net::awaitable<void> run() {
    std::map<freq, planned> plan;
    const auto now = m_legion.now();
    if (m_settings.daily_lead.count() > 0) {
      plan[freq::daily] = first(freq::daily, m_settings.daily_lead, now);
    }
    if (m_settings.weekly_lead.count() > 0) {
      plan[freq::weekly] = first(freq::weekly, m_settings.weekly_lead, now);
    }
    while (!m_stopped) {
      std::int64_t due = plan.begin()->second.due();
      for (const auto& [section, p] : plan)
        due = std::min(due, p.due());
      const auto wait = due - m_legion.now();
      if (wait > 0) {
        // Woken at least every minute: the system clock may be set while the timer waits.
        m_timer.expires_after(std::chrono::milliseconds(std::min<std::int64_t>(wait, 60000)));
        boost::system::error_code ec;
        co_await m_timer.async_wait(net::redirect_error(net::use_awaitable, ec));
        continue;
      }
      const auto at = m_legion.now();
      std::vector<reminder_section> sections;
      for (auto& [section, p] : plan) {
        if (p.due() > at) continue;
        // Woken after the reset itself (a suspended machine): that reminder is moot.
        if (at < p.reset) {
          try {
            sections.push_back(behind_in(m_legion, section, p.lead, at));
          } catch (const std::exception& e) {
            log::error(std::string("rappel Discord non préparé : ") + e.what());
          }
        }
        p.reset = m_legion.resets().next_reset(section, p.reset);
      }
      for (const auto& content : reminder_messages(sections)) {
        if (m_stopped) break;
        co_await post(content);
      }
    }
  }

  net::awaitable<void> post(const std::string& content) {
    api_request r;
    r.method = boost::beast::http::verb::post;
    r.target = "/channels/" + url_encode(m_settings.channel_id) + "/messages";
    r.authorization = "Bot " + m_bot_token;
    r.content_type = "application/json";
    // Only the users named are notified: a roster name such as "everyone" stays text. A byte
    // that is no UTF-8 is replaced rather than ending the reminders.
    r.body = json{{"content", content}, {"allowed_mentions", {{"parse", {"users"}}}}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
    for (int attempt = 0; attempt < 2 && !m_stopped; ++attempt) {
      api_response answer;
      try {
        answer = co_await m_api.send(r, k_post_max_wait);
      } catch (const std::exception& e) {
        answer.failure = e.what();
      }
      if (answer.status >= 200 && answer.status < 300) co_return;
      log::warn("rappel Discord non envoyé (" +
                (answer.status == 0 ? answer.failure : "HTTP " + std::to_string(answer.status)) +
                ")" + (attempt == 0 ? ", nouvel essai" : ", abandonné"));
      if (attempt == 0) {
        m_timer.expires_after(k_retry_delay);
        boost::system::error_code ec;
        co_await m_timer.async_wait(net::redirect_error(net::use_awaitable, ec));
      }
    }
  }

  net::io_context& m_ioc;
  legion& m_legion;
  std::string m_bot_token;
  reminder_settings m_settings;
  discord_http m_api;
  net::steady_timer m_timer;
  bool m_stopped = false;
};

} // namespace

result<std::unique_ptr<reminder_service>> start_reminders(net::io_context& ioc, legion& l,
                                                          const discord_settings& discord,
                                                          const reminder_settings& settings) {
  const bool any_lead = settings.daily_lead.count() > 0 || settings.weekly_lead.count() > 0;
  if (settings.channel_id.empty() || !any_lead) return std::unique_ptr<reminder_service>();
  if (settings.daily_lead > k_max_daily_lead || settings.weekly_lead > k_max_weekly_lead) {
    return fail("rappels Discord : l'avance dépasse la durée de la période");
  }
  const auto api = parse_base_url(discord.api_base);
  if (!api) return fail("rappels Discord : --discord-api invalide");
  auto bot = load_secret(discord.bot_token, discord.bot_token_file, "jeton du bot Discord");
  if (!bot) return fail("rappels Discord : " + bot.error_text());
  if (bot->empty()) {
    log::warn("rappels Discord désactivés : pas de jeton de bot (TAVRELL_DISCORD_BOT_TOKEN ou "
              "--discord-bot-token-file)");
    return std::unique_ptr<reminder_service>();
  }
  log::info("rappels Discord dans le salon " + settings.channel_id + " (quotidien : " +
            (settings.daily_lead.count() ? format_lead(settings.daily_lead) : "non") +
            ", hebdomadaire : " +
            (settings.weekly_lead.count() ? format_lead(settings.weekly_lead) : "non") + ")");
  auto r = std::make_unique<reminders>(ioc, l, std::move(*bot), settings, *api);
  r->start();
  return std::unique_ptr<reminder_service>(std::move(r));
}

} // namespace tavrell
