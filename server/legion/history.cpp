/*
 * Turns a member's stored task values into marks and streaks. history_of() finds the current day
 * and week, then sends the daily and weekly halves down the same path. Values are first sorted
 * into buckets by age, bucket 0 being the current period; each bucket is then compared with the
 * tasks in use at that time, which gives both the marks and the streak. Buckets run newest first,
 * while the marks come out oldest first.
 */
#include "legion/history.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <date/date.h>
#include <map>
#include <optional>

namespace tavrell {
namespace {

// The day number of a key's date ("d:2024-03-26", "w:2024-03-20"), or nothing.
std::optional<std::int64_t> key_day(std::string_view key) {
  // The length and separators are checked first, so the reads at 2, 7 and 10 below stay inside the
  // key. The letter before the colon is left to the caller.
  if (key.size() != 12 || key[1] != ':' || key[6] != '-' || key[9] != '-') return std::nullopt;
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  const auto num = [&](std::size_t at, std::size_t len, auto& out) {
    const auto* first = key.data() + at;
    const auto r = std::from_chars(first, first + len, out);
    // from_chars stops at the first character that does not fit, so without the end check "3x"
    // would pass as 3.
    return r.ec == std::errc() && r.ptr == first + len;
  };
  if (!num(2, 4, y) || !num(7, 2, m) || !num(10, 2, d)) return std::nullopt;
  const date::year_month_day ymd{date::year{y}, date::month{m}, date::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd}.time_since_epoch().count();
}

// Values per period bucket (0 = current, 1 = the one before, …) and task.
using buckets = std::vector<std::map<std::string, std::int64_t, std::less<>>>;

// Reads the member's values of one kind of period into `count` buckets of `span` days ending
// with the bucket that starts on `current`.
buckets read_buckets(store& db, const task_catalogue& catalogue, std::string_view member, char kind,
                     std::int64_t current, int span, int count) {
  buckets out(static_cast<std::size_t>(count));
  const auto last = current + span - 1;
  const auto first = current - static_cast<std::int64_t>(span) * (count - 1);
  const std::string prefix{kind, ':'};
  for (const auto& e :
       db.progress_between(member, prefix + format_day(first), prefix + format_day(last))) {
    const auto day = key_day(e.period);
    const auto task = catalogue.find_any(e.task);
    // The bounds keep the index below within 0…count-1. For weeks with count 2 and current 100,
    // last is 106 and first is 93: day 100 lands in (106-100)/7 = 0, day 99 in 7/7 = 1.
    if (!day || *day > last || *day < first || !task) continue;
    if ((task->section == freq::daily) != (kind == 'd')) continue;
    auto& slot = out[static_cast<std::size_t>((last - *day) / span)][e.task];
    slot = std::max(slot, e.value);
  }
  return out;
}

int done_in(const std::map<std::string, std::int64_t, std::less<>>& values,
            const std::vector<task_def>& section) {
  int done = 0;
  for (const auto& t : section) {
    const auto it = values.find(t.id);
    if (it != values.end() && it->second >= t.target) ++done;
  }
  return done;
}

// Marks (oldest first, `shown` of them) and the streak of one kind of period.
template <class PeriodOf>
void fill(std::vector<period_mark>& marks, int& streak, const buckets& values,
          const task_catalogue& catalogue, freq section, const PeriodOf& period_of, char kind,
          std::int64_t current, int span, int shown) {
  std::vector<int> done(values.size());
  std::vector<int> total(values.size());
  std::vector<bool> complete;
  complete.reserve(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    const auto start = current - static_cast<std::int64_t>(span) * static_cast<std::int64_t>(k);
    const auto in_use = catalogue.section_at(section, start, period_of);
    done[k] = done_in(values[k], in_use);
    total[k] = static_cast<int>(in_use.size());
    // A period with no task in use has 0 of 0 and counts as complete, so it carries a streak on.
    complete.push_back(done[k] == total[k]);
  }
  streak = current_streak(complete);
  // `shown` must not exceed the number of buckets; history_of() ensures it by reading at least as
  // many periods as it shows.
  for (int k = shown - 1; k >= 0; --k) {
    const auto at = static_cast<std::size_t>(k);
    marks.push_back(
        {std::string{kind, ':'} + format_day(current - static_cast<std::int64_t>(span) * k),
         done[at], total[at]});
  }
}

} // namespace

int current_streak(const std::vector<bool>& complete) {
  // Only an incomplete current period is skipped: {false, true, true, false} gives 2, but {false,
  // false, true} gives 0.
  std::size_t i = !complete.empty() && !complete[0] ? 1 : 0;
  int run = 0;
  for (; i < complete.size() && complete[i]; ++i)
    ++run;
  return run;
}

member_history history_of(store& db, const schedule& resets, const task_catalogue& catalogue,
                          std::string_view member, std::int64_t now_ms, int days, int weeks) {
  member_history h;
  const auto today = resets.daily_start_day(now_ms);
  const auto this_week = resets.weekly_start_day(now_ms);
  // Reads at least the streak's maximum even when fewer marks are asked for, so a request for 7
  // days does not cut the streak at 7.
  const auto daily =
      read_buckets(db, catalogue, member, 'd', today, 1, std::max(days, k_streak_max_days));
  const auto weekly =
      read_buckets(db, catalogue, member, 'w', this_week, 7, std::max(weeks, k_streak_max_weeks));
  // Both turn a moment into the first day of its period, so that section_at() can compare task
  // times with period starts by the same reset rules.
  const auto day_of = [&](std::int64_t ms) { return resets.daily_start_day(ms); };
  const auto week_of = [&](std::int64_t ms) { return resets.weekly_start_day(ms); };
  fill(h.days, h.day_streak, daily, catalogue, freq::daily, day_of, 'd', today, 1, days);
  fill(h.weeks, h.week_streak, weekly, catalogue, freq::weekly, week_of, 'w', this_week, 7, weeks);
  return h;
}

} // namespace tavrell
