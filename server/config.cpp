/*
 * Builds one config from environment variables and command-line arguments, or answers a French
 * error for the operator. A single table pairs each valued setting's flag, and its variable if it
 * has one, with a function that checks the text and stores it. parse_config runs that table over
 * the environment first and over the arguments second, so a flag replaces what a variable set.
 * Valueless switches and the Discord secrets are handled outside the table. read_environment_file
 * only turns a file into name and value pairs; it applies none of them to a config.
 */
#include "config.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>

namespace tavrell {
namespace {

// The whole text must be one number that fits T. std::from_chars skips no leading space, takes no
// plus sign and, for unsigned types, no minus sign; it reports empty and overflowing text through
// ec. The test on ptr catches what is left over: "80x" parses 80 but stops before the end, so it
// yields nothing.
template <class T> std::optional<T> number(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// One row of the settings table. `apply` returns false to refuse a text, and may already have
// written it into the config by then, so a config is only usable when every apply returned true.
struct option {
  const char* flag;
  const char* env; // nullptr: flag only
  std::function<bool(config&, const std::string&)> apply;
};

// Makes the `apply` of a whole-number field held directly in config, with both bounds accepted.
// For the port, "65535" and "0" pass, while "65536" is already refused by number() because it does
// not fit an unsigned short.
template <class T>
std::function<bool(config&, const std::string&)> integer(T config::*field, T lo, T hi) {
  return [=](config& c, const std::string& v) {
    auto n = number<T>(v);
    if (!n || *n < lo || *n > hi) return false;
    c.*field = *n;
    return true;
  };
}

// The same check for fields one level down, in config::resets, which a pointer to a member of
// config cannot reach.
std::function<bool(config&, const std::string&)> reset_field(int reset_config::*field, int lo,
                                                             int hi) {
  return [=](config& c, const std::string& v) {
    auto n = number<int>(v);
    if (!n || *n < lo || *n > hi) return false;
    c.resets.*field = *n;
    return true;
  };
}

std::vector<std::string> lower_list(std::string_view text) {
  auto items = split_list(text);
  for (auto& item : items) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a non-ASCII byte can be.
    std::transform(item.begin(), item.end(), item.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // One trailing slash goes; an item that is just "/" stays, so no item is emptied here.
    if (item.size() > 1 && item.back() == '/') item.pop_back();
  }
  return items;
}

// The table is built on the first call and lives until the program ends, so parse_config may keep
// a pointer to a row. A new valued setting needs a row here and, separately, its line in usage().
const std::vector<option>& options() {
  static const std::vector<option> list = {
      {"--address", "TAVRELL_ADDRESS",
       [](config& c, const std::string& v) {
         c.address = v;
         return !v.empty();
       }},
      {"--port", "TAVRELL_PORT", integer<unsigned short>(&config::port, 0, 65535)},
      {"--data-dir", "TAVRELL_DATA_DIR",
       [](config& c, const std::string& v) {
         c.data_dir = v;
         return !v.empty();
       }},
      {"--roster", "TAVRELL_ROSTER",
       [](config& c, const std::string& v) {
         // Empty is accepted, so "--roster=" on the command line clears a file named by
         // TAVRELL_ROSTER. An empty variable would not do that, since parse_config skips those.
         c.roster_file = v;
         return true;
       }},
      {"--log-level", "TAVRELL_LOG_LEVEL",
       [](config& c, const std::string& v) {
         const auto l = log::parse_level(v);
         // The level is written only when the name is known; the leads below follow the same
         // pattern, because an empty optional must not be dereferenced.
         if (l) c.log_level = *l;
         return l.has_value();
       }},
      {"--provider", "TAVRELL_PROVIDER",
       [](config& c, const std::string& v) {
         c.provider = v;
         return v == "dev" || v == "discord";
       }},
      {"--pages", "TAVRELL_PAGES",
       [](config& c, const std::string& v) {
         c.pages = v;
         return true;
       }},
      {"--downloads", "TAVRELL_DOWNLOADS",
       [](config& c, const std::string& v) {
         c.downloads = v;
         return true;
       }},
      {"--browser-return", "TAVRELL_BROWSER_RETURN",
       [](config& c, const std::string& v) {
         c.browser_return = v;
         return !v.empty();
       }},
      {"--time-zone", "TAVRELL_TIME_ZONE",
       [](config& c, const std::string& v) {
         c.resets.time_zone = v;
         return !v.empty();
       }},
      {"--daily-hour", "TAVRELL_DAILY_HOUR", reset_field(&reset_config::daily_hour, 0, 23)},
      {"--weekly-day", "TAVRELL_WEEKLY_DAY", reset_field(&reset_config::weekly_day, 0, 6)},
      {"--weekly-hour", "TAVRELL_WEEKLY_HOUR", reset_field(&reset_config::weekly_hour, 0, 23)},
      {"--discord-client-id", "TAVRELL_DISCORD_CLIENT_ID",
       [](config& c, const std::string& v) {
         c.discord.client_id = v;
         return !v.empty();
       }},
      {"--discord-guild", "TAVRELL_DISCORD_GUILD_ID",
       [](config& c, const std::string& v) {
         c.discord.guild_id = v;
         return !v.empty();
       }},
      {"--discord-redirect-uri", "TAVRELL_DISCORD_REDIRECT_URI",
       [](config& c, const std::string& v) {
         c.discord.redirect_uri = v;
         return !v.empty();
       }},
      {"--discord-officer-roles", "TAVRELL_DISCORD_OFFICER_ROLES",
       [](config& c, const std::string& v) {
         c.discord.officer_roles = split_list(v);
         return true;
       }},
      {"--discord-client-secret-file", "TAVRELL_DISCORD_CLIENT_SECRET_FILE",
       [](config& c, const std::string& v) {
         c.discord.client_secret_file = v;
         return !v.empty();
       }},
      {"--discord-bot-token-file", "TAVRELL_DISCORD_BOT_TOKEN_FILE",
       [](config& c, const std::string& v) {
         c.discord.bot_token_file = v;
         return !v.empty();
       }},
      {"--discord-state-key-file", "TAVRELL_DISCORD_STATE_KEY_FILE",
       [](config& c, const std::string& v) {
         c.discord.state_key_file = v;
         return !v.empty();
       }},
      {"--discord-sync-interval", "TAVRELL_DISCORD_SYNC_INTERVAL",
       [](config& c, const std::string& v) {
         auto n = number<unsigned>(v);
         // Zero parses as a number but is refused, so the interval is at least one second.
         if (!n || *n == 0) return false;
         c.discord.sync_interval = std::chrono::seconds(*n);
         return true;
       }},
      {"--discord-api", "TAVRELL_DISCORD_API",
       [](config& c, const std::string& v) {
         c.discord.api_base = v;
         return !v.empty();
       }},
      {"--discord-authorize", "TAVRELL_DISCORD_AUTHORIZE",
       [](config& c, const std::string& v) {
         c.discord.authorize_url = v;
         return !v.empty();
       }},
      {"--discord-reminder-channel", "TAVRELL_DISCORD_REMINDER_CHANNEL",
       [](config& c, const std::string& v) {
         c.reminders.channel_id = v;
         return !v.empty();
       }},
      {"--reminder-daily-lead", "TAVRELL_REMINDER_DAILY_LEAD",
       [](config& c, const std::string& v) {
         auto lead = parse_lead(v);
         if (lead) c.reminders.daily_lead = *lead;
         return lead.has_value();
       }},
      {"--reminder-weekly-lead", "TAVRELL_REMINDER_WEEKLY_LEAD",
       [](config& c, const std::string& v) {
         auto lead = parse_lead(v);
         if (lead) c.reminders.weekly_lead = *lead;
         return lead.has_value();
       }},
      {"--discord-page-size", nullptr,
       [](config& c, const std::string& v) {
         auto n = number<unsigned>(v);
         // From 1 to k_discord_max_page_size, both included.
         if (!n || *n == 0 || *n > k_discord_max_page_size) return false;
         c.discord.page_size = *n;
         return true;
       }},
      {"--backup", nullptr,
       [](config& c, const std::string& v) {
         c.backup_file = v;
         return !v.empty();
       }},
      {"--max-send-queue", nullptr,
       [](config& c, const std::string& v) {
         auto n = number<std::size_t>(v);
         if (!n || *n == 0) return false;
         c.limits.max_send_queue = *n;
         return true;
       }},
      {"--message-rate", nullptr,
       [](config& c, const std::string& v) {
         auto n = number<unsigned>(v);
         // Whole rates only, although the limit is a double: "12.5" is refused because number()
         // stops at the point. A rate of 25 gives a burst of 100.
         if (!n || *n == 0) return false;
         c.limits.message_rate = *n;
         // The same ratio as the defaults: a burst of four seconds' worth.
         c.limits.message_burst = 4.0 * *n;
         return true;
       }},
      {"--allowed-hosts", "TAVRELL_ALLOWED_HOSTS",
       [](config& c, const std::string& v) {
         c.allowed_hosts = lower_list(v);
         return true;
       }},
      {"--allowed-origins", "TAVRELL_ALLOWED_ORIGINS",
       [](config& c, const std::string& v) {
         c.allowed_origins = lower_list(v);
         return true;
       }},
      {"--max-connections", "TAVRELL_MAX_CONNECTIONS",
       [](config& c, const std::string& v) {
         auto n = number<std::size_t>(v);
         if (!n || *n == 0) return false;
         c.limits.max_connections = *n;
         return true;
       }},
      {"--max-connections-per-address", "TAVRELL_MAX_CONNECTIONS_PER_ADDRESS",
       [](config& c, const std::string& v) {
         auto n = number<std::size_t>(v);
         if (!n) return false;
         c.limits.max_connections_per_address = *n; // 0: no cap per address
         return true;
       }},
      {"--proxy-addresses", "TAVRELL_PROXY_ADDRESSES",
       [](config& c, const std::string& v) {
         c.proxy_addresses = split_list(v);
         // A single entry that is not a literal IPv4 or IPv6 address refuses the whole list.
         // make_address resolves no names, so "localhost" is refused; the error_code overload
         // reports this without throwing. An empty list passes.
         for (const auto& a : c.proxy_addresses) {
           boost::system::error_code ec;
           boost::asio::ip::make_address(a, ec);
           if (ec) return false;
         }
         return true;
       }},
      {"--ws-idle-timeout-ms", nullptr,
       [](config& c, const std::string& v) {
         auto n = number<unsigned>(v);
         // Timeouts under 100 ms are refused here and for the first request, whereas the
         // authentication timeout below may go down to 1 ms.
         if (!n || *n < 100) return false;
         c.limits.ws_idle_timeout = std::chrono::milliseconds(*n);
         return true;
       }},
      {"--first-request-timeout-ms", nullptr,
       [](config& c, const std::string& v) {
         auto n = number<unsigned>(v);
         if (!n || *n < 100) return false;
         c.limits.first_request_timeout = std::chrono::milliseconds(*n);
         return true;
       }},
      {"--auth-timeout-ms", nullptr,
       [](config& c, const std::string& v) {
         auto n = number<unsigned>(v);
         if (!n || *n == 0) return false;
         c.limits.auth_timeout = std::chrono::milliseconds(*n);
         return true;
       }},
  };
  return list;
}

} // namespace

// Written by hand, not generated from options(), so the two must be kept in step. --env-file has
// no row in the table: parse_config would answer "option inconnue" if it were still among the
// arguments.
std::string usage() {
  return "tavrell-legion-server [--demo] [--address A] [--port P] [--data-dir D] "
         "[--roster FILE] [--provider dev|discord] [--pages DIR] [--browser-return URL]\n"
         "  [--downloads DIR] (les fichiers des membres proposés sur /telecharger)\n"
         "  [--env-file FILE] (réglages écrits comme dans le fichier d'environnement du service ;\n"
         "  ils l'emportent sur l'environnement)\n"
         "  [--check-discord] (vérifie les réglages Discord auprès de Discord, puis s'arrête)\n"
         "  [--time-zone Z] [--daily-hour H] [--weekly-day 0-6] [--weekly-hour H]\n"
         "  [--max-send-queue N] [--message-rate N] [--auth-timeout-ms N] [--check-data]\n"
         "  [--allowed-hosts H1,H2] [--allowed-origins O1,O2] [--max-connections N]\n"
         "  [--max-connections-per-address N] [--proxy-addresses A1,A2] [--ws-idle-timeout-ms N]\n"
         "  [--first-request-timeout-ms N]\n"
         "  [--backup FILE] (une copie cohérente des données du serveur en marche, puis s'arrête)\n"
         "  [--discord-client-id ID] [--discord-guild ID] [--discord-redirect-uri URL]\n"
         "  [--discord-officer-roles R1,R2] [--discord-client-secret-file F]\n"
         "  [--discord-bot-token-file F] [--discord-sync-interval S] [--discord-api URL]\n"
         "  [--discord-authorize URL] [--discord-state-key-file F]\n"
         "  [--discord-reminder-channel ID] [--reminder-daily-lead 2h] [--reminder-weekly-lead "
         "2h]\n"
         "  [--log-level error|warn|info|debug] [--version]\n"
         "Chaque réglage peut aussi venir de TAVRELL_ADDRESS, TAVRELL_PORT, TAVRELL_DATA_DIR,\n"
         "TAVRELL_ROSTER, TAVRELL_PROVIDER, TAVRELL_PAGES, TAVRELL_TIME_ZONE… ; les options\n"
         "l'emportent.\n"
         "Secrets Discord : TAVRELL_DISCORD_CLIENT_SECRET, TAVRELL_DISCORD_BOT_TOKEN,\n"
         "TAVRELL_DISCORD_STATE_KEY, ou les fichiers ci-dessus (mode 600, à l'utilisateur du\n"
         "serveur).\n";
}

// `args` must not include the program's name, since parsing starts at index 0 and refuses what it
// does not know. The first invalid setting ends parsing with an error and the partly filled config
// is dropped.
result<config> parse_config(const std::vector<std::string>& args, const env_fn& env) {
  config c;
  for (const auto& o : options()) {
    if (!o.env) continue;
    // An unset or empty variable leaves the default in place. A set one is checked even if a flag
    // would replace it: TAVRELL_PORT=abc fails despite --port 9100, while TAVRELL_PORT=9000 with
    // --port 9100 gives 9100.
    if (auto v = env(o.env); v && !v->empty() && !o.apply(c, *v)) {
      return fail(std::string("valeur invalide pour ") + o.env + " : " + *v);
    }
  }
  // The Discord secrets come from the environment or a file, never from a flag (the
  // command line is visible to every user of the machine).
  c.discord.client_secret = env("TAVRELL_DISCORD_CLIENT_SECRET").value_or("");
  c.discord.bot_token = env("TAVRELL_DISCORD_BOT_TOKEN").value_or("");
  c.discord.state_key = env("TAVRELL_DISCORD_STATE_KEY").value_or("");
  // Arguments are applied from left to right, so the last of a repeated option wins. Switches,
  // --help and --version included, only set a flag and parsing goes on, so an error further along
  // still counts.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == "--demo") {
      c.demo = true;
      continue;
    }
    if (arg == "--check-data") {
      c.check_data = true;
      continue;
    }
    if (arg == "--check-discord") {
      c.check_discord = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      c.help = true;
      continue;
    }
    if (arg == "--version") {
      c.version = true;
      continue;
    }
    const auto eq = arg.find('=');
    const auto name = arg.substr(0, eq);
    const option* match = nullptr;
    for (const auto& o : options()) {
      if (name == o.flag) match = &o;
    }
    // Switches are compared whole above, so "--demo=1" matches none of them and ends here as
    // unknown.
    if (!match) return fail("option inconnue : " + arg);
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // Advancing i consumes the value, which the loop would otherwise read as an option. The next
      // argument is taken whatever it looks like, even if it starts with dashes.
      value = args[++i];
    } else {
      return fail("valeur manquante pour " + name);
    }
    if (!match->apply(c, value))
      return fail(std::string("valeur invalide pour ").append(name).append(" : ").append(value));
  }
  return c;
}

// The pairs come back in file order with duplicates kept, so which one wins depends on how they
// are applied. Lines that are blank, start with # or ; or have no equals sign are skipped without
// an error; only a file that cannot be opened gives one.
result<std::vector<std::pair<std::string, std::string>>>
read_environment_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return fail("fichier d'environnement illisible : " + file.string());
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
    // The name ends at the first equals sign, so a value may contain others, as base64 padding
    // does. A # after the value does not start a comment: "A=1 # x" gives "1 # x".
    const auto eq = line.find('=', first);
    if (eq == std::string::npos) continue;
    auto name = line.substr(first, eq - first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
      name.pop_back();
    auto value = line.substr(eq + 1);
    const auto start = value.find_first_not_of(" \t");
    // A blank value has no first character to start from, and substr would throw on npos.
    value = start == std::string::npos ? "" : value.substr(start);
    // The carriage return is trimmed as well because getline leaves it on the lines of a file with
    // Windows line endings; it would also hide a closing quote from the test below.
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    // One pair of matching quotes is removed, after trimming, so spaces inside them survive: A = "
    // b " gives " b ". Escapes are not interpreted. The size test keeps a lone quote, whose first
    // and last characters are the same one, from counting as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

} // namespace tavrell
