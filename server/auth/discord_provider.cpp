// Sign-in through the legion's Discord server, and the roster followed from its members.
//
// Sign-in: /auth/discord sends the browser to Discord's authorize page with a fresh `state`;
// the browser also gets a random nonce in an HttpOnly cookie, and the state carries the
// nonce's digest and its expiry under the server's key, so nothing is stored until it comes
// back. /auth/discord/callback accepts a state once, within ten minutes, and only from the
// browser holding that nonce (a forged or replayed callback gets nowhere); it
// then trades the code for the user's token, reads the user and their membership of the
// guild, and hands over to sign_in for a member. Anyone else gets no ticket.
//
// Roster: with a bot token the guild's roles and members are read at start, every
// `sync_interval` and after each sign-in, and become the legion's roster; the legion tells
// the connections what changed and closes those of members who left with 4001 "departed".
#include "auth/discord_provider.hpp"

#include "auth/sign_in_state.hpp"
#include "base/crypto.hpp"
#include "base/html_escape.hpp"
#include "base/limits.hpp"
#include "base/log.hpp"
#include "discord/check_discord.hpp"
#include "discord/discord_http.hpp"
#include "discord/discord_sync.hpp"
#include "legion/legion.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <optional>

namespace tavrell {
namespace {

namespace net = boost::asio;
using json = nlohmann::json;
using verb = boost::beast::http::verb;

constexpr std::string_view k_cookie = "tavrell_discord";
// Waits for Discord's rate limits: a browser is waiting.
constexpr std::chrono::milliseconds k_sign_in_max_wait{10000};

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    auto pair = header.substr(0, semi);
    const auto first = pair.find_first_not_of(' ');
    if (first != std::string_view::npos) pair.remove_prefix(first);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      auto value = pair.substr(eq + 1);
      while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
      return std::string(value);
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

std::int64_t seconds_since_epoch(state_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

const std::string k_retry_link = "<p><a href=\"/auth/discord\">Recommencer la connexion</a></p>";

auth_response failure_page() {
  return french_page(502, "Connexion impossible",
                     "<h1>Connexion impossible</h1><p>Discord n'a pas confirmé la connexion. "
                     "Réessaie dans un instant.</p>" +
                         k_retry_link);
}

// A refusal that no retry will mend: the legion's own settings are wrong. The member is told
// so, and who can fix it.
auth_response set_up_page(std::string_view what) {
  return french_page(503, "Connexion impossible",
                     "<h1>Connexion impossible</h1><p>Le carnet de la légion est mal réglé : " +
                         std::string(what) +
                         ". Ce n'est pas de ton fait, et réessayer n'y changera rien.</p>"
                         "<p class=\"note\">Préviens un officier de la légion : la commande "
                         "<code>tavrell-legion-server --check-discord</code> lui dira quoi "
                         "corriger.</p>");
}

class discord_provider final : public provider {
public:
  discord_provider(net::io_context& ioc, legion& l, sign_in& s, discord_settings settings,
                   const base_url& api, bool own_roster, sync_status& status)
      : m_ioc(ioc), m_sign_in(s), m_settings(std::move(settings)), m_api(ioc.get_executor(), api),
        m_secure_cookie(m_settings.redirect_uri.rfind("https://", 0) == 0),
        m_state_key(state_key(m_settings.state_key)), m_spent(k_max_spent_states),
        m_store(l.data()), m_keep_spent(!m_settings.state_key.empty()), m_status(status) {
    if (own_roster) m_roster.emplace(ioc, l, m_api, m_settings, status);
    // With a key of its own a state outlives a restart, and so must its being spent. (A key
    // drawn at start makes every earlier state worthless already.)
    if (m_keep_spent) {
      const auto now = state_clock::now();
      for (auto& [id, expires] : m_store.spent_states(seconds_since_epoch(now))) {
        sign_in_state s;
        s.id = std::move(id);
        s.expires = state_clock::time_point(std::chrono::seconds(expires));
        m_spent.spend(s, now);
      }
    }
  }

  void start() {
    spawn(check_client());
    if (m_roster) m_roster->start();
  }

  void begin(const auth_request&, client_kind client, respond_fn respond) override {
    const auto nonce = random_token();
    const auto state =
        make_state(m_state_key, nonce, client, state_clock::now() + k_sign_in_state_lifetime);

    const auto& authorize = m_settings.authorize_url;
    const auto location = authorize + (authorize.find('?') == std::string::npos ? "?" : "&") +
                          "response_type=code&client_id=" + url_encode(m_settings.client_id) +
                          "&scope=identify%20guilds.members.read&redirect_uri=" +
                          url_encode(m_settings.redirect_uri) + "&state=" + state + "&prompt=none";
    auto page = french_page(302, "Connexion avec Discord",
                            "<h1>Connexion avec Discord</h1><p><a href=\"" + html_escape(location) +
                                "\">Continuer vers Discord</a></p>");
    page.headers.emplace_back("Location", location);
    page.headers.emplace_back("Set-Cookie", cookie(nonce, k_sign_in_state_lifetime));
    respond(std::move(page));
  }

  void callback(const auth_request& request, respond_fn respond) override {
    const auto clear = cookie("", std::chrono::seconds(0));
    auto reply = [respond, clear](auth_response r) {
      r.headers.emplace_back("Set-Cookie", clear);
      respond(std::move(r));
    };
    if (request.method != "GET") {
      reply(french_page(405, "Connexion", "<h1>Connexion</h1>" + k_retry_link));
      return;
    }
    // A state of ours is spent by its first use, whatever comes of it.
    const auto now = state_clock::now();
    auto entry = read_state(m_state_key, query_param(request.target, "state"), now);
    std::vector<std::string> forgotten;
    if (entry && !m_spent.spend(*entry, now, &forgotten)) {
      entry.reset();
    } else if (entry && m_keep_spent) {
      // Written behind: the answer needs Discord first, which takes far longer than a commit.
      m_store.spend_state(entry->id, seconds_since_epoch(entry->expires), std::move(forgotten),
                          seconds_since_epoch(now), [](bool) {});
    }
    const auto nonce = cookie_value(request.cookie, k_cookie);
    if (!entry || !bound_to(*entry, nonce)) {
      reply(french_page(400, "Connexion impossible",
                        "<h1>Connexion impossible</h1><p>Ce lien de connexion n'est plus "
                        "valable : il a déjà servi, il a expiré ou il a été ouvert dans un autre "
                        "navigateur.</p>" +
                            k_retry_link));
      return;
    }
    if (!query_param(request.target, "error").empty()) {
      reply(french_page(403, "Connexion annulée",
                        "<h1>Connexion annulée</h1><p>Discord n'a pas autorisé la "
                        "connexion.</p>" +
                            k_retry_link));
      return;
    }
    auto code = query_param(request.target, "code");
    if (code.empty()) {
      reply(failure_page());
      return;
    }
    spawn(finish(std::move(code), entry->client, std::move(reply)));
  }

private:
  std::string cookie(std::string_view value, std::chrono::seconds max_age) const {
    return std::string(k_cookie) + "=" + std::string(value) +
           "; Path=/auth/discord; Max-Age=" + std::to_string(max_age.count()) +
           "; HttpOnly; SameSite=Lax" + (m_secure_cookie ? "; Secure" : "");
  }

  void spawn(net::awaitable<void> work) {
    net::co_spawn(m_ioc, std::move(work), log::coroutine_end("Discord : "));
  }

  // A wrong client id or secret would otherwise show only when a member's sign-in fails.
  net::awaitable<void> check_client() {
    const auto r = co_await m_api.send(client_credentials_call(m_settings), k_sign_in_max_wait);
    if (client_refused(r)) {
      log::warn("connexion Discord impossible : Discord refuse l'identifiant d'application ou le "
                "secret client (" +
                refusal(r) +
                ") : vérifie TAVRELL_DISCORD_CLIENT_ID et TAVRELL_DISCORD_CLIENT_SECRET");
    }
  }

  api_request user_call(std::string target, const std::string& access_token) const {
    api_request r;
    r.target = std::move(target);
    r.authorization = "Bearer " + access_token;
    return r;
  }
  net::awaitable<void> finish(std::string code, client_kind client, respond_fn respond) {
    try {
      co_await finish_inner(std::move(code), client, respond);
    } catch (const std::exception& e) {
      log::warn(std::string("connexion Discord : ") + e.what());
      if (respond) respond(failure_page());
    }
  }

  net::awaitable<void> finish_inner(std::string code, client_kind client, respond_fn& respond) {
    api_request exchange;
    exchange.method = verb::post;
    exchange.target = "/oauth2/token";
    exchange.authorization =
        "Basic " + base64(m_settings.client_id + ":" + m_settings.client_secret);
    exchange.content_type = "application/x-www-form-urlencoded";
    exchange.body = "grant_type=authorization_code&code=" + url_encode(code) +
                    "&redirect_uri=" + url_encode(m_settings.redirect_uri);
    const auto granted = co_await m_api.send(std::move(exchange), k_sign_in_max_wait);
    const auto grant = json::parse(granted.body, nullptr, false);
    std::string access;
    if (granted.status == 200 && grant.is_object() && grant.contains("access_token") &&
        grant["access_token"].is_string()) {
      access = grant["access_token"].get<std::string>();
    }
    if (access.empty() && client_refused(granted)) {
      log::warn("connexion Discord : Discord refuse l'identifiant d'application ou le secret "
                "client (" +
                refusal(granted) +
                ") : vérifie TAVRELL_DISCORD_CLIENT_ID et TAVRELL_DISCORD_CLIENT_SECRET");
      respond(set_up_page("Discord refuse ses identifiants d'application"));
      co_return;
    }
    if (access.empty()) {
      log::warn("connexion Discord : échange du code refusé (" + refusal(granted) + ")");
      respond(failure_page());
      co_return;
    }

    const auto me = co_await m_api.send(user_call("/users/@me", access), k_sign_in_max_wait);
    auto user = json::parse(me.body, nullptr, false);
    if (me.status != 200 || !user.is_object() || !user.contains("id") || !user["id"].is_string()) {
      log::warn("connexion Discord : utilisateur illisible (" + refusal(me) + ")");
      respond(failure_page());
      co_return;
    }
    const auto user_id = user["id"].get<std::string>();

    const auto membership = co_await m_api.send(
        user_call("/users/@me/guilds/" + url_encode(m_settings.guild_id) + "/member", access),
        k_sign_in_max_wait);
    if (membership.status == 404 && m_status.guild_unreachable) {
      // The bot cannot reach the guild either: the guild id is wrong, not the member.
      log::warn("connexion Discord : serveur " + m_settings.guild_id +
                " inaccessible, vérifie TAVRELL_DISCORD_GUILD_ID");
      respond(set_up_page("il ne trouve pas le serveur Discord de la légion"));
      co_return;
    }
    if (membership.status == 404) {
      // Not (or no longer) in the guild: no ticket, and out of the roster if they were in it.
      if (m_roster) m_roster->left(user_id);
      // Without a bot nothing tells a wrong guild id from a stranger: say both.
      const std::string unsure =
          m_status.followed ? ""
                            : "<p class=\"note\">Si tu es bien sur le serveur Discord de la "
                              "légion, préviens un officier : le réglage du carnet est peut-être "
                              "en cause.</p>";
      respond(french_page(403, "Accès réservé",
                          "<h1>Accès réservé</h1><p>Ce carnet est réservé aux membres du serveur "
                          "Discord de la légion.</p><p class=\"note\">Rejoins le serveur Discord "
                          "de la légion, puis reconnecte-toi.</p>" +
                              unsure));
      co_return;
    }
    auto member = json::parse(membership.body, nullptr, false);
    if (membership.status != 200 || !member.is_object()) {
      log::warn("connexion Discord : appartenance au serveur illisible (" + refusal(membership) +
                ")");
      respond(failure_page());
      co_return;
    }
    if (!m_roster) {
      m_sign_in.complete(user_id, client, std::move(respond));
      co_return;
    }

    co_await m_roster->know_roles(k_sign_in_max_wait);
    member["user"] = user; // the user as just read, whatever the member object carried
    auto record = member_from_discord(member, m_roster->roles(), m_settings.officer_roles);
    if (!record) {
      respond(french_page(403, "Accès réservé",
                          "<h1>Accès réservé</h1><p>Ce carnet est réservé aux membres du serveur "
                          "Discord de la légion.</p>"));
      co_return;
    }
    const auto* known = m_roster->find(record->id);
    if (m_settings.bot_token.empty() && known) {
      // Without a bot the guild's role names are unknown: classes stay as they were.
      record->classes = known->classes;
      record->officer = record->officer || known->officer;
    }
    m_roster->signed_in(std::move(*record), [this, user_id, client, respond = std::move(respond)] {
      m_sign_in.complete(user_id, client, respond);
    });
  }

  net::io_context& m_ioc;
  sign_in& m_sign_in;
  discord_settings m_settings;
  discord_http m_api;
  bool m_secure_cookie;
  std::string m_state_key;
  spent_states m_spent;
  store& m_store;
  bool m_keep_spent; // the state key is configured: spent states are kept in the store
  sync_status& m_status;
  std::optional<discord_sync> m_roster; // when the roster follows the guild
};

} // namespace

result<std::unique_ptr<provider>> make_discord_provider(net::io_context& ioc, legion& l, sign_in& s,
                                                        const discord_settings& settings,
                                                        bool roster_file_in_use,
                                                        sync_status& status) {
  auto cfg = settings;
  const auto missing = [](const char* what) {
    return fail(std::string("fournisseur discord : ") + what + " manquant");
  };
  if (cfg.client_id.empty()) return missing("l'identifiant d'application (--discord-client-id)");
  if (cfg.guild_id.empty()) return missing("l'identifiant du serveur (--discord-guild)");
  const auto redirect = parse_base_url(cfg.redirect_uri);
  if (!redirect) return fail("fournisseur discord : --discord-redirect-uri invalide");
  if (!redirect->path.ends_with("/auth/discord/callback")) {
    log::warn("TAVRELL_DISCORD_REDIRECT_URI ne finit pas par /auth/discord/callback : Discord "
              "renverra les membres vers une page qui n'est pas celle de la connexion");
  }
  const auto api = parse_base_url(cfg.api_base);
  if (!api) return fail("fournisseur discord : --discord-api invalide");
  if (!parse_base_url(cfg.authorize_url.substr(0, cfg.authorize_url.find('?')))) {
    return fail("fournisseur discord : --discord-authorize invalide");
  }
  if (cfg.page_size == 0 || cfg.page_size > k_discord_max_page_size) {
    cfg.page_size = k_discord_max_page_size;
  }
  if (cfg.sync_interval.count() <= 0) cfg.sync_interval = std::chrono::seconds(300);

  auto secret = load_secret(cfg.client_secret, cfg.client_secret_file, "secret client Discord");
  if (!secret) return fail("fournisseur discord : " + secret.error_text());
  if (secret->empty()) {
    return missing("le secret client (TAVRELL_DISCORD_CLIENT_SECRET ou "
                   "--discord-client-secret-file)");
  }
  cfg.client_secret = std::move(*secret);
  auto bot = load_secret(cfg.bot_token, cfg.bot_token_file, "jeton du bot Discord");
  if (!bot) return fail("fournisseur discord : " + bot.error_text());
  cfg.bot_token = std::move(*bot);
  auto key = load_secret(cfg.state_key, cfg.state_key_file, "clé des connexions Discord");
  if (!key) return fail("fournisseur discord : " + key.error_text());
  cfg.state_key = std::move(*key);
  if (!cfg.bot_token.empty() && roster_file_in_use) {
    return fail("fournisseur discord : avec un bot, la liste des membres vient du serveur "
                "Discord ; retire --roster");
  }

  const bool own_roster = !roster_file_in_use;
  log::info("connexion par Discord (serveur " + cfg.guild_id + ", " +
            (cfg.bot_token.empty() ? std::string("sans bot : la liste ne suit que les connexions")
                                   : "liste synchronisée toutes les " +
                                         std::to_string(cfg.sync_interval.count()) + " s") +
            ")");
  auto p = std::make_unique<discord_provider>(ioc, l, s, std::move(cfg), *api, own_roster, status);
  p->start();
  return std::unique_ptr<provider>(std::move(p));
}

} // namespace tavrell
