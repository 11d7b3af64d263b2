/*
 * Converts instants to the configured zone's wall clock and derives from it the day a period
 * began, its key and the next reset. Days are counted from 1970-01-01 in local dates. The period
 * methods all start from read(), and next_reset alone goes back from local time to UTC.
 */
#include "legion/schedule.hpp"

#include <cstdio>
#include <date/tz.h>
#include <stdexcept>

namespace tavrell {

std::string format_day(std::int64_t day) {
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

schedule::schedule(reset_config config) : m_config(std::move(config)) {
  try {
    // The zone belongs to the date library's database; only a pointer to it is kept.
    m_zone = date::locate_zone(m_config.time_zone);
  } catch (const std::exception&) {
    throw std::invalid_argument("fuseau horaire inconnu : " + m_config.time_zone);
  }
  const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (!in(m_config.daily_hour, 0, 23) || !in(m_config.weekly_hour, 0, 23) ||
      !in(m_config.weekly_day, 0, 6)) {
    throw std::invalid_argument("heures de reset de 0 à 23 et jour de 0 à 6");
  }
}

wall_clock schedule::read(std::int64_t at_ms) const {
  using namespace std::chrono;
  // Milliseconds are dropped, not rounded, like the client's formatter.
  const auto at = floor<seconds>(sys_time<milliseconds>{milliseconds{at_ms}});
  const auto local = m_zone->to_local(at);
  // floor goes towards the past, so the time within the day is never negative, even before 1970.
  const auto day = date::floor<date::days>(local);
  const auto in_day = local - day;
  const auto s = in_day.count();
  return {day.time_since_epoch().count(), static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
          static_cast<int>(s % 60)};
}

std::int64_t schedule::daily_start_day(std::int64_t at_ms) const {
  const auto w = read(at_ms);
  // With a daily hour of 9, 08:59 on day 100 still belongs to day 99, and 09:00 starts day 100.
  return w.hour < m_config.daily_hour ? w.day - 1 : w.day;
}

std::int64_t schedule::weekly_start_day(std::int64_t at_ms) const {
  const auto w = read(at_ms);
  // The hour is settled before the weekday, so the early hours of the reset day still count
  // towards the week before.
  const auto r = w.hour < m_config.weekly_hour ? w.day - 1 : w.day;
  const auto weekday = ((r + 4) % 7 + 7) % 7; // day 0 was a Thursday
  // With a weekly day of 3, day 0 has weekday 4 and steps back (4 - 3 + 7) % 7 = 1, to day -1. On
  // the reset day itself the step is 0.
  return r - ((weekday - m_config.weekly_day + 7) % 7);
}

std::int64_t schedule::next_reset(freq section, std::int64_t at_ms) const {
  using namespace std::chrono;
  const bool weekly = section == freq::weekly;
  // Adds calendar days, not multiples of 24 hours, so the reset keeps its local hour across a
  // clock change. Any section but weekly is treated as daily.
  const auto day = weekly ? weekly_start_day(at_ms) + 7 : daily_start_day(at_ms) + 1;
  const auto local = date::local_days{date::days{day}} +
                     hours{weekly ? m_config.weekly_hour : m_config.daily_hour};
  // A reset hour that a clock change skips falls at the moment of the change.
  const auto utc = m_zone->to_sys(local, date::choose::earliest);
  return duration_cast<milliseconds>(utc.time_since_epoch()).count();
}

// The prefix keeps apart a day and a week that start on the same date; `once` ignores the time.
std::string schedule::period_key(freq section, std::int64_t at_ms) const {
  switch (section) {
  case freq::daily:
    return "d:" + format_day(daily_start_day(at_ms));
  case freq::weekly:
    return "w:" + format_day(weekly_start_day(at_ms));
  case freq::once:
    break;
  }
  return "once";
}

} // namespace tavrell
