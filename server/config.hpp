#pragma once
// The server's settings, from flags or else environment variables (TAVRELL_…).
#include "base/limits.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "discord/discord_settings.hpp"
#include "legion/schedule.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrell {

struct config {
  std::string address = "127.0.0.1";
  unsigned short port = 8787;
  std::filesystem::path data_dir = "legion-data";
  std::filesystem::path roster_file; // empty: the roster kept in the store
  std::string provider = "dev";
  std::filesystem::path pages;      // the built page set; empty: none served
  std::filesystem::path downloads;  // the members' files for /telecharger; empty: none
  std::string browser_return = "/"; // where a browser goes with its ticket
  std::string desktop_return = "tavrell-checklist://login";
  reset_config resets;
  bool demo = false;
  bool check_data = false;           // check the store's integrity and exit
  bool check_discord = false;        // check the Discord settings against Discord and exit
  std::filesystem::path backup_file; // non-empty: copy the store there and exit
  bool help = false;
  bool version = false; // print the version and exit
  log::level log_level = log::level::info;
  server_limits limits;
  // Host names answered besides IP literals and localhost; the Discord redirect address's
  // and the browser return's names are added on their own.
  std::vector<std::string> allowed_hosts;
  // Page origins allowed on /ws besides the server's own and the desktop program's.
  std::vector<std::string> allowed_origins;
  // Peers not held to the per-address cap: a reverse proxy here brings every client from one.
  std::vector<std::string> proxy_addresses = {"127.0.0.1", "::1"};
  discord_settings discord; // used with provider "discord"
  reminder_settings reminders;
};

using env_fn = std::function<std::optional<std::string>(const char* name)>;

// The configuration, or a French error message for the command line.
result<config> parse_config(const std::vector<std::string>& args, const env_fn& env);

// The variables of an environment file as systemd reads one (`NAME=value` lines, `#` and `;`
// comments, a value optionally in quotes), or a French error naming the file. Lets an officer
// run a command with the service's own settings: --env-file /etc/tavrell-legion-server/environment.
result<std::vector<std::pair<std::string, std::string>>>
read_environment_file(const std::filesystem::path& file);
std::string usage();

} // namespace tavrell
