// The Legion server: flags and environment → configuration → run.
#include "server.hpp"
#include "store/backup.hpp"
#include "store/file_check.hpp"
#include "tavrell_version.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed =
      tavrell::parse_config(args, [](const char* name) -> std::optional<std::string> {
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
  if (!c.backup_file.empty()) return tavrell::backup_database(c.data_dir, c.backup_file);
  if (c.check_data) return tavrell::check_database(c.data_dir);
  return tavrell::run_server(c);
}
