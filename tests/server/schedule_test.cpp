#include "legion/schedule.hpp"

#include <date/date.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrell {
namespace {

std::int64_t at(const std::string& iso) {
  std::istringstream in(iso);
  date::sys_time<std::chrono::milliseconds> t;
  in >> date::parse("%FT%TZ", t);
  EXPECT_FALSE(in.fail()) << iso;
  return t.time_since_epoch().count();
}

nlohmann::json shared_cases() {
  std::ifstream in(TAVRELL_SCHEDULE_CASES);
  EXPECT_TRUE(in) << TAVRELL_SCHEDULE_CASES;
  return nlohmann::json::parse(in)["cases"];
}

// The pages' tests read the same table: a server that files a value under another key than the
// pages compute fails here.
TEST(schedule, the_shared_cases_give_the_pages_period_keys_and_change_key_at_their_next_resets) {
  const auto cases = shared_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    reset_config config;
    if (c.contains("resets")) {
      const auto& r = c["resets"];
      config = {r["timeZone"].get<std::string>(), r["dailyHour"].get<int>(),
                r["weeklyDay"].get<int>(), r["weeklyHour"].get<int>()};
    }
    const schedule s{config};
    const auto now = at(c["at"].get<std::string>());
    const auto note = c["note"].get<std::string>();
    EXPECT_EQ(s.period_key(freq::daily, now), c["daily"].get<std::string>()) << note;
    EXPECT_EQ(s.period_key(freq::weekly, now), c["weekly"].get<std::string>()) << note;
    EXPECT_EQ(s.period_key(freq::once, now), "once") << note;
    // The server computes no reset instants, but its keys must change exactly there.
    for (const auto& [section, field] :
         {std::pair{freq::daily, "nextDaily"}, std::pair{freq::weekly, "nextWeekly"}}) {
      const auto next = at(c[field].get<std::string>());
      if (next <= now) continue; // a reset hour inside a spring gap: the key waits for the hour
      EXPECT_EQ(s.period_key(section, next - 1), s.period_key(section, now)) << note;
      EXPECT_NE(s.period_key(section, next), s.period_key(section, now)) << note;
    }
  }
}

TEST(schedule, dates_before_1970_are_formatted_like_later_ones) {
  EXPECT_EQ(format_day(-1), "1969-12-31");
  EXPECT_EQ(format_day(0), "1970-01-01");
}

TEST(schedule, an_unknown_zone_or_an_hour_out_of_range_is_refused) {
  EXPECT_THROW(schedule(reset_config{"Mars/Olympus", 5, 3, 5}), std::invalid_argument);
  EXPECT_THROW(schedule(reset_config{"Europe/Paris", 24, 3, 5}), std::invalid_argument);
  EXPECT_THROW(schedule(reset_config{"Europe/Paris", 5, 7, 5}), std::invalid_argument);
}

} // namespace
} // namespace tavrell
