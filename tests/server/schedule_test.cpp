#include "schedule.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

namespace tavrell {
namespace {

std::int64_t at(const char* iso) {
  std::istringstream in(iso);
  date::sys_time<std::chrono::milliseconds> t;
  in >> date::parse("%FT%TZ", t);
  EXPECT_FALSE(in.fail()) << iso;
  return t.time_since_epoch().count();
}

struct key_case {
  const char* instant;
  const char* daily;
  const char* weekly;
};

TEST(schedule, period_keys_follow_the_paris_reset_hours_across_summer_time_and_the_year) {
  const schedule s{reset_config{}};
  const key_case cases[] = {
      {"2024-03-27T03:59:59Z", "d:2024-03-26", "w:2024-03-20"},
      {"2024-03-27T03:59:59.999Z", "d:2024-03-26", "w:2024-03-20"},
      {"2024-03-27T04:00:00Z", "d:2024-03-27", "w:2024-03-27"},
      {"2024-03-30T12:00:00Z", "d:2024-03-30", "w:2024-03-27"},
      {"2024-10-26T22:00:00Z", "d:2024-10-26", "w:2024-10-23"},
      {"2024-07-02T21:00:00Z", "d:2024-07-02", "w:2024-06-26"},
      {"2024-07-03T03:00:00Z", "d:2024-07-03", "w:2024-07-03"},
      {"2025-01-01T03:30:00Z", "d:2024-12-31", "w:2024-12-25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.period_key(freq::daily, at(c.instant)), c.daily) << c.instant;
    EXPECT_EQ(s.period_key(freq::weekly, at(c.instant)), c.weekly) << c.instant;
    EXPECT_EQ(s.period_key(freq::once, at(c.instant)), "once");
  }
}

TEST(schedule, another_zone_and_reset_hours_are_honoured) {
  const schedule s{reset_config{"Asia/Kolkata", 0, 1, 9}}; // midnight daily, Monday 09:00
  // 2024-03-10T18:29:59Z is 23:59:59 on Sunday in India, 18:30 the next midnight.
  EXPECT_EQ(s.period_key(freq::daily, at("2024-03-10T18:29:59Z")), "d:2024-03-10");
  EXPECT_EQ(s.period_key(freq::daily, at("2024-03-10T18:30:00Z")), "d:2024-03-11");
  EXPECT_EQ(s.period_key(freq::weekly, at("2024-03-11T03:29:59Z")), "w:2024-03-04");
  EXPECT_EQ(s.period_key(freq::weekly, at("2024-03-11T03:30:00Z")), "w:2024-03-11");
}

TEST(schedule, dates_before_1970_are_formatted_and_stepped_like_later_ones) {
  EXPECT_EQ(format_day(-1), "1969-12-31");
  const schedule s{reset_config{"UTC", 5, 3, 5}};
  EXPECT_EQ(s.period_key(freq::weekly, at("1969-12-30T12:00:00Z")), "w:1969-12-24");
}

TEST(schedule, an_unknown_zone_or_an_hour_out_of_range_is_refused) {
  EXPECT_THROW(schedule(reset_config{"Mars/Olympus", 5, 3, 5}), std::invalid_argument);
  EXPECT_THROW(schedule(reset_config{"Europe/Paris", 24, 3, 5}), std::invalid_argument);
  EXPECT_THROW(schedule(reset_config{"Europe/Paris", 5, 7, 5}), std::invalid_argument);
}

} // namespace
} // namespace tavrell
