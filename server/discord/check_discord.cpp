/*
 * Runs the settings checklist once on an io_context of its own and turns the outcome into an exit
 * code. check_discord parses the API base, spawns run as a coroutine and blocks until it ends; run
 * takes the provider, the secrets, the bot, the client pair and the redirect address in that
 * order. The bot part is a chain (token, guild, roles, reminder channel) in which each request
 * needs what the one before returned, so it stops at the first answer it cannot use. Results go
 * out through pass, fail and note, and only fail raises the counter behind the verdict.
 */
#include "discord/check_discord.hpp"

#include "base/crypto.hpp"
#include "discord/discord_roster.hpp"
#include "discord/discord_sync.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace tavrell {
namespace {

namespace net = boost::asio;
using json = nlohmann::json;
using verb = boost::beast::http::verb;

// An officer is waiting at the terminal: rate limits are waited out this long at most.
constexpr std::chrono::milliseconds k_check_max_wait{10000};

// Permission bits (Discord's documented values).
constexpr std::uint64_t k_administrator = std::uint64_t{1} << 3;
// Discord puts a permission at the bit of this number, so viewing is 1024 and sending is 2048.
constexpr std::uint64_t k_view_channel = std::uint64_t{1} << 10;
constexpr std::uint64_t k_send_messages = std::uint64_t{1} << 11;

constexpr std::string_view k_callback_path = "/auth/discord/callback";

// Lowers A to Z only and leaves other bytes alone, so UTF-8 text stays intact but accented
// capitals are not folded: "Officier" matches "OFFICIER", while "É" and "é" stay different.
std::string folded(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Gives an empty string when the value is not an object, the field is absent or it is not a
// string. A body that failed to parse is not an object either, so callers can hand over a parse
// result unchecked and test for empty.
std::string text_of(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Discord sends permission sets as decimal text, since 64 bits do not fit every JSON number:
// "3072" becomes 1024 + 2048, bits 10 and 11. A missing field, text without leading digits or a
// number too large leaves 0, which grants and denies nothing.
std::uint64_t bits(const json& object, const char* name) {
  const auto text = text_of(object, name);
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// What the member may do in the channel: @everyone and their roles, then the channel's
// overwrites for @everyone, for their roles together, and for them.
std::uint64_t channel_permissions(const json& roles, const json& channel,
                                  const std::string& guild_id, const std::string& user_id,
                                  const std::vector<std::string>& member_roles) {
  const auto has_role = [&](const std::string& id) {
    return std::find(member_roles.begin(), member_roles.end(), id) != member_roles.end();
  };
  // The @everyone role carries the guild's own id and is not listed among a member's roles, hence
  // the separate test on guild_id.
  std::uint64_t base = 0;
  for (const auto& r : roles) {
    const auto id = text_of(r, "id");
    if (id == guild_id || has_role(id)) base |= bits(r, "permissions");
  }
  // An administrator is not bound by channel overwrites, so every bit is returned before they are
  // read.
  if (base & k_administrator) return ~std::uint64_t{0};
  const auto overwrites =
      channel.is_object() ? channel.value("permission_overwrites", json::array()) : json::array();
  // Role overwrites are summed before they are applied, so that an allow from one role beats a
  // deny from another whatever their order. If role A denies 2048 and role B allows it, clearing
  // and then setting keeps the bit; applied one at a time with B first, it would be lost.
  std::uint64_t allow = 0;
  std::uint64_t deny = 0;
  for (const auto& o : overwrites) {
    if (text_of(o, "id") == guild_id) base = (base & ~bits(o, "deny")) | bits(o, "allow");
  }
  for (const auto& o : overwrites) {
    const auto id = text_of(o, "id");
    if (id != guild_id && has_role(id)) {
      allow |= bits(o, "allow");
      deny |= bits(o, "deny");
    }
  }
  base = (base & ~deny) | allow;
  // The member's own overwrite comes last because it outranks those of the roles.
  for (const auto& o : overwrites) {
    if (text_of(o, "id") == user_id) base = (base & ~bits(o, "deny")) | bits(o, "allow");
  }
  return base;
}

// Holds references to the settings and the stream, so both must outlive it. It is made for one
// run: the bot's header and id are filled in on the way and the failure count is not reset.
class checklist {
public:
  checklist(const discord_check_settings& s, std::ostream& out, net::io_context& ioc,
            const base_url& api)
      : m_s(s), m_out(out), m_api(ioc.get_executor(), api) {}

  int failures() const { return m_failures; }

  net::awaitable<void> run() {
    auto& d = m_s.discord;
    m_out << "Vérification des réglages Discord du serveur de la légion\n";
    // A failure here does not end the run; the remaining items are still checked so that one run
    // lists as much as possible to correct.
    if (m_s.provider == "discord") {
      pass("Connexion : par Discord (TAVRELL_PROVIDER=discord)");
    } else {
      fail("Connexion : le fournisseur « " + m_s.provider +
           " » laisse n'importe qui se connecter sous n'importe quel membre — mets "
           "TAVRELL_PROVIDER=discord");
    }
    // Each load has three outcomes: an error, reported just below; an empty string, meaning that
    // none is set; or the secret. The branches further down tell them apart so that a load error
    // is not reported twice.
    auto bot = load_secret(d.bot_token, d.bot_token_file, "jeton du bot Discord");
    auto secret = load_secret(d.client_secret, d.client_secret_file, "secret client Discord");
    if (!bot) fail("Jeton du bot : " + bot.error_text());
    if (!secret) fail("Secret client : " + secret.error_text());

    if (bot && !bot->empty()) {
      m_bot = "Bot " + *bot;
      co_await check_bot();
    } else if (bot) {
      // Running without a bot is a valid setup, hence a note and not a failure, unless a reminder
      // channel is set, since posting there takes a bot.
      note("Pas de jeton de bot (TAVRELL_DISCORD_BOT_TOKEN) : la liste des membres suivra les "
           "connexions, sans classes ; serveur, rôles et salon non vérifiés");
      if (!m_s.reminders.channel_id.empty()) {
        fail("Rappels : un salon est réglé mais il faut un bot pour y écrire — mets "
             "TAVRELL_DISCORD_BOT_TOKEN ou retire TAVRELL_DISCORD_REMINDER_CHANNEL");
      }
    }

    if (d.client_id.empty()) {
      fail("Identifiant d'application manquant : mets TAVRELL_DISCORD_CLIENT_ID (page OAuth2 "
           "de l'application, « Client ID »)");
    } else if (secret && secret->empty()) {
      fail("Secret client manquant : mets TAVRELL_DISCORD_CLIENT_SECRET (page OAuth2, « Reset "
           "Secret »)");
    } else if (secret) {
      // The secret may have come from a file, while client_credentials_call reads only the
      // client_secret field, so it is put into a copy. The copy lives in this coroutine's frame
      // until check_client has finished with its reference.
      auto settings = d;
      settings.client_secret = *secret;
      co_await check_client(settings);
    }
    check_redirect();
    if (m_failures == 0) {
      m_out << "Tout est en ordre.\n";
    } else {
      m_out << m_failures << (m_failures == 1 ? " point à corriger.\n" : " points à corriger.\n");
    }
  }

private:
  // Flushed at each item because the next one may wait on Discord for seconds while the officer
  // watches.
  void pass(const std::string& text) { m_out << "✓ " << text << '\n' << std::flush; }
  // The only place that raises m_failures, so a problem must be reported through here to count in
  // the exit code.
  void fail(const std::string& text) {
    ++m_failures;
    m_out << "✗ " << text << '\n' << std::flush;
  }
  void note(const std::string& text) { m_out << "– " << text << '\n' << std::flush; }

  // Needs m_bot, which run sets before it enters check_bot. The method stays at its default, GET.
  api_request bot_call(std::string target) const {
    api_request r;
    r.target = std::move(target);
    r.authorization = m_bot;
    return r;
  }

  // For answers that settle nothing about the setting, such as no connection or a server error. It
  // still counts as a failure, as the item could not be confirmed. Returning void lets callers
  // report and leave with a single co_return.
  void unexpected(const std::string& item, const api_response& r) {
    fail(item + " : Discord n'a pas répondu comme prévu (" + refusal(r) +
         ") — vérifie que la machine joint discord.com, puis recommence");
  }

  net::awaitable<void> check_bot() {
    const auto me = co_await m_api.send(bot_call("/users/@me"), k_check_max_wait);
    // Parsed without exceptions: a body that is not JSON gives a discarded value, which the checks
    // below turn down.
    const auto user = json::parse(me.body, nullptr, false);
    if (me.status == 401) {
      fail("Jeton du bot : refusé par Discord (" + refusal(me) +
           ") — réinitialise le jeton sur la page Bot de l'application et copie-le dans "
           "TAVRELL_DISCORD_BOT_TOKEN");
      co_return;
    }
    if (me.status != 200 || text_of(user, "id").empty()) co_return unexpected("Jeton du bot", me);
    // value() throws on anything but an object; the non-empty id tested above proves that this is
    // one. An absent `bot` field counts as false, as for a user's token.
    if (!user.value("bot", false)) {
      fail("Jeton du bot : ce jeton n'est pas celui d'un bot — copie le jeton de la page Bot de "
           "l'application dans TAVRELL_DISCORD_BOT_TOKEN");
      co_return;
    }
    m_bot_id = text_of(user, "id");
    pass("Jeton du bot : valide (bot « " + text_of(user, "username") + " », " + m_bot_id + ")");

    const auto& guild = m_s.discord.guild_id;
    if (guild.empty()) {
      fail("Serveur Discord manquant : mets TAVRELL_DISCORD_GUILD_ID (clic droit sur l'icône du "
           "serveur → Copier l'identifiant du serveur)");
      co_return;
    }
    // Asking for the bot's own member entry answers two questions at once: whether it is in the
    // guild, and which roles it holds for the channel permissions below.
    const auto in = co_await m_api.send(
        bot_call("/guilds/" + url_encode(guild) + "/members/" + url_encode(m_bot_id)),
        k_check_max_wait);
    const auto member = json::parse(in.body, nullptr, false);
    if (in.status == 403 || in.status == 404) {
      fail("Serveur Discord : le bot n'est pas dans le serveur " + guild + " (" + refusal(in) +
           ") — vérifie TAVRELL_DISCORD_GUILD_ID (clic droit sur l'icône du serveur → Copier "
           "l'identifiant du serveur) et invite le bot (discord.md, section 2)");
      note("Rôles et salon non vérifiés tant que le bot n'est pas dans le serveur");
      co_return;
    }
    if (in.status != 200 || !member.is_object()) co_return unexpected("Serveur Discord", in);
    pass("Serveur Discord : le bot est membre du serveur " + guild);
    // Without a usable roles array the list stays empty, and the permissions then rest on
    // @everyone and the bot's own overwrite.
    std::vector<std::string> bot_roles;
    if (const auto it = member.find("roles"); it != member.end() && it->is_array()) {
      for (const auto& r : *it) {
        if (r.is_string()) bot_roles.push_back(r.get<std::string>());
      }
    }

    const auto listed =
        co_await m_api.send(bot_call("/guilds/" + url_encode(guild) + "/roles"), k_check_max_wait);
    // Kept as raw JSON because channel_permissions needs the `permissions` field, which
    // discord_role does not carry.
    const auto roles = json::parse(listed.body, nullptr, false);
    if (listed.status != 200 || !roles.is_array()) co_return unexpected("Rôles", listed);
    check_officer_roles(parse_discord_roles(roles));

    const auto& channel_id = m_s.reminders.channel_id;
    if (channel_id.empty()) co_return;
    const auto found =
        co_await m_api.send(bot_call("/channels/" + url_encode(channel_id)), k_check_max_wait);
    const auto channel = json::parse(found.body, nullptr, false);
    const std::string grant = "donne au bot (ou à son rôle) « Voir le salon » et « Envoyer des "
                              "messages » dans les permissions du salon";
    if (found.status == 404) {
      fail("Salon des rappels : salon " + channel_id + " introuvable (" + refusal(found) +
           ") — vérifie TAVRELL_DISCORD_REMINDER_CHANNEL (clic droit sur le salon → Copier "
           "l'identifiant du salon)");
      co_return;
    }
    if (found.status == 403) {
      fail("Salon des rappels : le bot ne voit pas le salon " + channel_id + " — " + grant);
      co_return;
    }
    if (found.status != 200 || !channel.is_object())
      co_return unexpected("Salon des rappels", found);
    const auto name = "#" + text_of(channel, "name");
    // Must come before the permission check, which combines this guild's roles with the channel's
    // overwrites and would mean nothing for a channel elsewhere. A channel without a guild_id
    // gives an empty string and fails here too.
    if (text_of(channel, "guild_id") != guild) {
      fail("Salon des rappels : « " + name +
           " » n'est pas sur le serveur de la légion — prends un salon de ce serveur pour "
           "TAVRELL_DISCORD_REMINDER_CHANNEL");
      co_return;
    }
    const auto allowed = channel_permissions(roles, channel, guild, m_bot_id, bot_roles);
    // Both bits must be set, so the masked value is compared with the whole mask: with viewing
    // alone it is 1024, not 3072, and the check fails. A test for non-zero would let that through.
    if ((allowed & (k_view_channel | k_send_messages)) != (k_view_channel | k_send_messages)) {
      fail("Salon des rappels : le bot ne peut pas écrire dans « " + name + " » — " + grant);
      co_return;
    }
    pass("Salon des rappels : le bot peut écrire dans « " + name + " »");
  }

  // Looks up each configured entry by exact id or by name without case, and reports each on its
  // own line.
  void check_officer_roles(const discord_roles& roles) {
    const auto& wanted = m_s.discord.officer_roles;
    if (wanted.empty()) {
      note("Aucun rôle d'officier (TAVRELL_DISCORD_OFFICER_ROLES) : personne ne sera officier");
      return;
    }
    // Points into `roles`, so it must not outlive that map. @everyone is left out, which keeps it
    // from matching an entry and from appearing among the suggestions.
    std::vector<const discord_role*> by_position;
    for (const auto& [id, role] : roles) {
      if (role.name != "@everyone") by_position.push_back(&role);
    }
    // Highest position first, so that the names suggested on a failure are the top of the guild's
    // hierarchy.
    std::sort(by_position.begin(), by_position.end(),
              [](const auto* a, const auto* b) { return a->position > b->position; });
    for (const auto& officer : wanted) {
      const auto match = std::find_if(by_position.begin(), by_position.end(), [&](const auto* r) {
        return r->id == officer || folded(r->name) == folded(officer);
      });
      if (match != by_position.end()) {
        pass("Rôle d'officier « " + officer + " » : trouvé sur le serveur");
        continue;
      }
      std::string names;
      // Twelve names at most keep the message readable on a guild with many roles.
      for (std::size_t i = 0; i < by_position.size() && i < 12; ++i) {
        names += (i ? ", " : "") + by_position[i]->name;
      }
      fail("Rôle d'officier « " + officer +
           " » : aucun rôle de ce nom sur le serveur — corrige TAVRELL_DISCORD_OFFICER_ROLES "
           "(rôles du serveur : " +
           (names.empty() ? std::string("aucun") : names) + ")");
    }
  }

  net::awaitable<void> check_client(const discord_settings& settings) {
    const auto r = co_await m_api.send(client_credentials_call(settings), k_check_max_wait);
    if (client_refused(r)) {
      fail("Identifiant d'application et secret client : refusés par Discord (" + refusal(r) +
           ") — vérifie TAVRELL_DISCORD_CLIENT_ID, réinitialise le secret sur la page OAuth2 et "
           "copie-le dans TAVRELL_DISCORD_CLIENT_SECRET");
      co_return;
    }
    // No answer, a rate limit or a server error says nothing about the pair, so it must not pass
    // as accepted. Other answers do pass, including a 400 whose error is not invalid_client,
    // because only the id and secret are under test.
    if (r.status == 0 || r.status >= 500 || r.status == 429) {
      co_return unexpected("Identifiant d'application et secret client", r);
    }
    pass("Identifiant d'application et secret client : acceptés par Discord");
  }

  // Works from the settings alone, with no request to Discord. An empty or unparsable address ends
  // it at once; the other defects are gathered into one failure.
  void check_redirect() {
    const auto& uri = m_s.discord.redirect_uri;
    if (uri.empty()) {
      fail("Adresse de retour manquante : mets TAVRELL_DISCORD_REDIRECT_URI=https://<adresse "
           "publique>/auth/discord/callback");
      return;
    }
    const auto parsed = parse_base_url(uri);
    if (!parsed || uri.find('?') != std::string::npos || uri.find('#') != std::string::npos) {
      fail("Adresse de retour : « " + uri +
           " » n'est pas une adresse — mets TAVRELL_DISCORD_REDIRECT_URI=https://<adresse "
           "publique>/auth/discord/callback");
      return;
    }
    std::vector<std::string> wrong;
    if (!parsed->tls)
      wrong.emplace_back("elle n'est pas en https (Discord et les navigateurs l'exigent)");
    // Only the end of the path is compared, so a prefix in front of the callback path is accepted.
    if (!parsed->path.ends_with(k_callback_path)) {
      wrong.push_back("elle doit finir par " + std::string(k_callback_path));
    }
    // Host names ignore case, so the name is folded before it is compared. Ports play no part in
    // the comparison.
    const auto host = folded(parsed->host);
    const auto browser = parse_base_url(m_s.browser_return);
    auto hosts = m_s.allowed_hosts;
    if (browser) hosts.push_back(folded(browser->host));
    // A relative return sends the browser back to whatever name the callback came in on.
    if (browser && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
      wrong.push_back("son nom (" + parsed->host + ") n'est ni celui de TAVRELL_BROWSER_RETURN (" +
                      browser->host +
                      ") ni dans TAVRELL_ALLOWED_HOSTS : mets la même adresse "
                      "publique partout");
    }
    if (wrong.empty()) {
      pass("Adresse de retour : " + uri +
           " (à recopier à l'identique dans OAuth2 → Redirects, que Discord ne laisse pas "
           "vérifier d'ici)");
      return;
    }
    std::string text = "Adresse de retour « " + uri + " » : ";
    for (std::size_t i = 0; i < wrong.size(); ++i)
      text += (i ? " ; " : "") + wrong[i];
    fail(text + " — corrige TAVRELL_DISCORD_REDIRECT_URI");
  }

  const discord_check_settings& m_s;
  std::ostream& m_out;
  discord_http m_api;
  std::string m_bot; // the Authorization header for the bot; never printed
  // Read from /users/@me, then used to find the bot's member entry and its own channel overwrite.
  std::string m_bot_id;
  int m_failures = 0;
};

} // namespace

api_request client_credentials_call(const discord_settings& settings) {
  api_request r;
  r.method = verb::post;
  r.target = "/oauth2/token";
  // HTTP Basic form: the id and the secret joined by a colon, then base64, so id "abc" and secret
  // "xyz" are encoded as "abc:xyz".
  r.authorization = "Basic " + base64(settings.client_id + ":" + settings.client_secret);
  r.content_type = "application/x-www-form-urlencoded";
  r.body = "grant_type=client_credentials&scope=identify";
  return r;
}

// A 400 can have other causes, so it counts only when the body's error is invalid_client. False
// does not mean accepted: a time-out, a 429 or a 500 gives false as well, and the caller must sort
// those out.
bool client_refused(const api_response& r) {
  if (r.status == 401) return true;
  if (r.status != 400) return false;
  const auto doc = json::parse(r.body, nullptr, false);
  return text_of(doc, "error") == "invalid_client";
}

int check_discord(const discord_check_settings& settings, std::ostream& out) {
  const auto api = parse_base_url(settings.discord.api_base);
  if (!api) {
    out << "✗ --discord-api invalide : " << settings.discord.api_base << '\n';
    return 1;
  }
  net::io_context ioc{1};
  // Declared outside the coroutine because run works through this object until ioc.run() returns.
  checklist list(settings, out, ioc, *api);
  bool interrupted = false;
  // Called when run ends, with a null pointer if nothing was thrown. The flag is separate from the
  // failure count because an exception can cut the list short before any item has failed.
  net::co_spawn(ioc, list.run(), [&out, &interrupted](const std::exception_ptr& e) {
    if (!e) return;
    interrupted = true;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      out << "✗ vérification interrompue : " << x.what() << '\n';
    }
  });
  // Blocks until the coroutine has finished, so the count read below is final.
  ioc.run();
  return list.failures() == 0 && !interrupted ? 0 : 1;
}

} // namespace tavrell
