#include "config.hpp"

#include <gtest/gtest.h>
#include <map>

namespace tavrell {
namespace {

std::variant<config, std::string> parse(std::vector<std::string> args,
                                        std::map<std::string, std::string> env = {}) {
  return parse_config(args, [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(config, defaults_are_loopback_8787_dev_and_the_paris_schedule) {
  const auto c = std::get<config>(parse({}));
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
  const auto c = std::get<config>(parse(
      {"--port", "9000", "--data-dir=/tmp/x", "--demo"},
      {{"TAVRELL_PORT", "7000"}, {"TAVRELL_ADDRESS", "0.0.0.0"}, {"TAVRELL_WEEKLY_DAY", "1"}}));
  EXPECT_EQ(c.port, 9000);
  EXPECT_EQ(c.address, "0.0.0.0");
  EXPECT_EQ(c.data_dir, "/tmp/x");
  EXPECT_EQ(c.resets.weekly_day, 1);
  EXPECT_TRUE(c.demo);
}

TEST(config, bad_values_and_unknown_flags_are_reported_in_french) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--port", "70000"},
                                                                {"--daily-hour", "24"},
                                                                {"--weekly-day", "x"},
                                                                {"--provider", "ldap"},
                                                                {"--proxy-addresses", "proxy.lan"},
                                                                {"--max-connections", "0"},
                                                                {"--nope"},
                                                                {"--port"}}) {
    const auto r = parse(args);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << args[0];
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(parse({}, {{"TAVRELL_PORT", "abc"}})));
}

TEST(config, host_and_origin_lists_are_compared_in_lower_case_without_a_trailing_slash) {
  const auto c =
      std::get<config>(parse({"--allowed-origins", "HTTPS://Carnet.Example.org/, tavrell://app"},
                             {{"TAVRELL_ALLOWED_HOSTS", "Carnet.Example.org"},
                              {"TAVRELL_PROXY_ADDRESSES", "10.0.0.2, ::1"}}));
  EXPECT_EQ(c.allowed_origins,
            (std::vector<std::string>{"https://carnet.example.org", "tavrell://app"}));
  EXPECT_EQ(c.allowed_hosts, (std::vector<std::string>{"carnet.example.org"}));
  EXPECT_EQ(c.proxy_addresses, (std::vector<std::string>{"10.0.0.2", "::1"}));
}

} // namespace
} // namespace tavrell
