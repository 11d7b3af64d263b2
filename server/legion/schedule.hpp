#pragma once
// Period keys: the same arithmetic as the page set's reset schedule, so that a value the
// server files is found under the key the client computes.
#include "legion/catalogue.hpp"
#include "model_tables.hpp"

#include <cstdint>
#include <string>

namespace date {
class time_zone;
}

namespace tavrell {

// The defaults are the pages' ui/model/resets.json.
struct reset_config {
  std::string time_zone = std::string(model::k_default_time_zone);
  int daily_hour = model::k_default_daily_hour;
  int weekly_day = model::k_default_weekly_day; // 0 = Sunday
  int weekly_hour = model::k_default_weekly_hour;
};

struct wall_clock {
  std::int64_t day; // days since 1970-01-01 of the local date
  int hour;
  int minute;
  int second;
};

std::string format_day(std::int64_t day); // 2024-03-27

class schedule {
public:
  // Throws std::invalid_argument for an unknown zone or a field out of range.
  explicit schedule(reset_config config);

  const reset_config& config() const { return m_config; }
  wall_clock read(std::int64_t at_ms) const;
  std::int64_t daily_start_day(std::int64_t at_ms) const;
  std::int64_t weekly_start_day(std::int64_t at_ms) const;
  std::string period_key(freq section, std::int64_t at_ms) const;
  // The first daily or weekly reset strictly after `at_ms` (milliseconds since 1970 UTC).
  std::int64_t next_reset(freq section, std::int64_t at_ms) const;

private:
  reset_config m_config;
  const date::time_zone* m_zone;
};

} // namespace tavrell
