/*
 * Checks how the configuration is put together from flags, environment variables and defaults, and
 * how an environment file is read. Most tests go through parse, which replaces the real
 * environment with a map, and value_of, which unwraps the result. No test therefore depends on the
 * variables of the machine it runs on.
 */
#include "config.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace tavrell {
namespace {

// The lambda refers to the local map, which is fine because parse_config is finished with it
// before this function returns.
result<config> parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  return parse_config(args, [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// A failed parse is recorded without ending the test, and a default config is returned so the
// caller can go on. The error text is read only when there is an error.
config value_of(const result<config>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error_text());
  return r.ok() ? r.value() : config{};
}

TEST(config, defaults_are_loopback_8787_dev_and_the_paris_schedule) {
  const auto c = value_of(parse({}));
  EXPECT_EQ(c.address, "127.0.0.1");
  EXPECT_EQ(c.port, 8787);
  EXPECT_EQ(c.provider, "dev");
  EXPECT_EQ(c.resets.time_zone, "Europe/Paris");
  EXPECT_EQ(c.resets.daily_hour, 5);
  EXPECT_EQ(c.resets.weekly_day, 3);
  EXPECT_EQ(c.resets.weekly_hour, 5);
  EXPECT_FALSE(c.demo);
}

TEST(config, flags_win_over_the_environment) {
  // The port is given twice and the flag's 9000 beats 7000; address and weekly day are only in the
  // environment and still apply, so the sources merge setting by setting.
  const auto c = value_of(parse(
      {"--port", "9000", "--data-dir=/tmp/x", "--demo"},
      {{"TAVRELL_PORT", "7000"}, {"TAVRELL_ADDRESS", "0.0.0.0"}, {"TAVRELL_WEEKLY_DAY", "1"}}));
  EXPECT_EQ(c.port, 9000);
  EXPECT_EQ(c.address, "0.0.0.0");
  EXPECT_EQ(c.data_dir, "/tmp/x");
  EXPECT_EQ(c.resets.weekly_day, 1);
  EXPECT_TRUE(c.demo);
}

TEST(config, bad_values_and_unknown_flags_are_reported_in_french) {
  // Covers numbers out of range (hour 24 is one past the last), text where a number belongs,
  // unknown choices, a host name where an IP address is needed, an unknown flag, and a flag whose
  // value is missing.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--port", "70000"},
                                                                {"--daily-hour", "24"},
                                                                {"--weekly-day", "x"},
                                                                {"--provider", "ldap"},
                                                                {"--proxy-addresses", "proxy.lan"},
                                                                {"--max-connections", "0"},
                                                                {"--log-level", "loud"},
                                                                {"--nope"},
                                                                {"--port"}}) {
    const auto r = parse(args);
    ASSERT_FALSE(r.ok()) << args[0];
  }
  // Values from the environment pass the same checks as flags.
  EXPECT_FALSE(parse({}, {{"TAVRELL_PORT", "abc"}}).ok());
  EXPECT_EQ(value_of(parse({}, {{"TAVRELL_LOG_LEVEL", "debug"}})).log_level, log::level::debug);
}

TEST(config, host_and_origin_lists_are_compared_in_lower_case_without_a_trailing_slash) {
  const auto c = value_of(parse({"--allowed-origins", "HTTPS://Carnet.Example.org/, tavrell://app"},
                                {{"TAVRELL_ALLOWED_HOSTS", "Carnet.Example.org"},
                                 {"TAVRELL_PROXY_ADDRESSES", "10.0.0.2, ::1"}}));
  EXPECT_EQ(c.allowed_origins,
            (std::vector<std::string>{"https://carnet.example.org", "tavrell://app"}));
  EXPECT_EQ(c.allowed_hosts, (std::vector<std::string>{"carnet.example.org"}));
  EXPECT_EQ(c.proxy_addresses, (std::vector<std::string>{"10.0.0.2", "::1"}));
}

TEST(config, reminders_are_off_by_default_and_take_a_channel_and_lead_times) {
  const auto off = value_of(parse({}));
  EXPECT_TRUE(off.reminders.channel_id.empty());
  EXPECT_EQ(off.reminders.daily_lead.count(), 0);
  EXPECT_EQ(off.reminders.weekly_lead.count(), 0);
  // Lead times carry a unit and are stored in seconds: 90m is 90 × 60 = 5400 and 2h is 2 × 3600 =
  // 7200.
  const auto on = value_of(
      parse({"--discord-reminder-channel", "930000000000000077", "--reminder-daily-lead", "90m"},
            {{"TAVRELL_REMINDER_WEEKLY_LEAD", "2h"}}));
  EXPECT_EQ(on.reminders.channel_id, "930000000000000077");
  EXPECT_EQ(on.reminders.daily_lead.count(), 5400);
  EXPECT_EQ(on.reminders.weekly_lead.count(), 7200);
  EXPECT_FALSE(parse({"--reminder-daily-lead", "2 jours"}).ok());
}

TEST(config, an_environment_file_reads_as_systemd_reads_it) {
  const auto file =
      std::filesystem::temp_directory_path() / ("tavrell-env-" + std::to_string(::getpid()));
  // The unnamed stream closes at the end of the statement, so the whole text is on disk before it
  // is read.
  std::ofstream(file) << "# a comment\n"
                         "; another\n"
                         "\n"
                         "TAVRELL_PROVIDER=discord\n"
                         "  TAVRELL_DISCORD_OFFICER_ROLES = Chef de guerre,Officier  \n"
                         "TAVRELL_BROWSER_RETURN=\"https://carnet.example.org/\"\r\n"
                         "TAVRELL_DISCORD_CLIENT_SECRET='a=b'\n"
                         "not a setting\n";
  const auto read = read_environment_file(file);
  // Removed before the assertions so that a failure leaves nothing behind; the last check then
  // relies on the file being gone.
  std::filesystem::remove(file);
  ASSERT_TRUE(read.ok());
  // Entries keep the file's order. Spaces around name and value are trimmed, as are the carriage
  // return and the surrounding quotes. Only the first equals sign splits, so 'a=b' stays whole,
  // and a line without one is skipped rather than refused.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"TAVRELL_PROVIDER", "discord"},
      {"TAVRELL_DISCORD_OFFICER_ROLES", "Chef de guerre,Officier"},
      {"TAVRELL_BROWSER_RETURN", "https://carnet.example.org/"},
      {"TAVRELL_DISCORD_CLIENT_SECRET", "a=b"},
  };
  EXPECT_EQ(read.value(), expected);
  EXPECT_FALSE(read_environment_file(file).ok());
}

} // namespace
} // namespace tavrell
