#pragma once
// A member's past periods and current streaks, read from the stored values on request.
//
// Marks are made under the reset configuration in force now: daily keys name a date, so they
// never move; a weekly value filed under an earlier configuration's weekday counts for the
// current week that holds its date (several keys in one week: the highest value per task).
#include "base/limits.hpp"
#include "legion/catalogue.hpp"
#include "legion/schedule.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrell {

struct period_mark {
  std::string period; // the period key under the current configuration
  int done = 0;
  int total = 0;
  bool operator==(const period_mark&) const = default;
};

struct member_history {
  std::vector<period_mark> days;  // oldest first; the last one is the current period
  std::vector<period_mark> weeks; // the same
  int day_streak = 0;
  int week_streak = 0;
};

// Complete periods in a row, newest first in `complete`: counted from the current period when
// it is complete, else from the one before (a day still open does not break the streak).
int current_streak(const std::vector<bool>& complete);

// A period counts the tasks in use during it: the built-in ones and the legion's own from the
// period they were made in until the one they were retired in (which no longer counts them).
member_history history_of(store& db, const schedule& resets, const task_catalogue& catalogue,
                          std::string_view member, std::int64_t now_ms, int days, int weeks);

} // namespace tavrell
