// The Legion server: flags and environment → configuration → run.
#include "discord/check_discord.hpp"
#include "server.hpp"
#include "store/backup.hpp"
#include "store/file_check.hpp"
#include "tavrell_version.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>

namespace {

// Settings files are pulled out of the arguments first, so parse_config sees only the rest. Status
// 2 means a settings file or the configuration was refused, 0 that help or the version was
// printed; otherwise it is the status of the chosen command.
int start(int argc, char** argv) {
  std::vector<std::string> args;
  // --env-file: the service's settings for a command run by hand, read before anything else.
  std::map<std::string, std::string> from_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg != "--env-file" && !arg.starts_with("--env-file=")) {
      args.push_back(arg);
      continue;
    }
    std::string file;
    // The flag is 10 characters long, so a longer argument has '=' at index 10 and its value from
    // index 11. The bare form takes the next argument and steps over it; with none left, the name
    // stays empty.
    if (arg.size() > 10) {
      file = arg.substr(11);
    } else if (i + 1 < argc) {
      file = argv[++i];
    }
    auto read = tavrell::read_environment_file(file);
    if (!read) {
      std::cerr << "tavrell-legion-server : " << read.error_text() << '\n';
      return 2;
    }
    // With several files, a name set again in a later one replaces the earlier value.
    for (auto& [name, value] : read.value())
      from_file[name] = value;
  }
  const auto parsed =
      tavrell::parse_config(args, [&from_file](const char* name) -> std::optional<std::string> {
        // A file's value wins over the process environment, even when it is empty; nullopt is kept
        // for a name found in neither.
        if (const auto it = from_file.find(name); it != from_file.end()) return it->second;
        if (const char* v = std::getenv(name)) return std::string(v);
        return std::nullopt;
      });
  if (!parsed) {
    std::cerr << "tavrell-legion-server : " << parsed.error_text() << '\n' << tavrell::usage();
    return 2;
  }
  const auto& c = parsed.value();
  tavrell::log::set_level(c.log_level);
  if (c.help) {
    std::cout << tavrell::usage();
    return 0;
  }
  if (c.version) {
    std::cout << "tavrell-legion-server " TAVRELL_VERSION_STRING "\n";
    return 0;
  }
  if (c.check_discord) {
    return tavrell::check_discord(
        {c.provider, c.discord, c.reminders, c.browser_return, c.allowed_hosts}, std::cout);
  }
  if (!c.backup_file.empty()) return tavrell::backup_database(c.data_dir, c.backup_file);
  if (c.check_data) return tavrell::check_database(c.data_dir);
  return tavrell::run_server(c);
}

} // namespace

// Whatever escapes the start-up (a file that cannot be read, memory) ends with its reason
// instead of an abort.
int main(int argc, char** argv) {
  try {
    return start(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tavrell-legion-server : " << e.what() << '\n';
    return 1;
  }
}
