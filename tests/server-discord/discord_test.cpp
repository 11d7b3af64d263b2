// The Discord provider's pure parts: base URLs, rate-limit advice, members as roster
// entries, secrets read from files, the settings as flags and environment, and the sign-in
// state carried by the browser.
#include "auth/sign_in_state.hpp"
#include "config.hpp"
#include "discord/discord_http.hpp"
#include "discord/discord_roster.hpp"
#include "discord/discord_settings.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrell {
namespace {

using json = nlohmann::json;

// Each row holds a URL, whether it must parse, and the parts expected. A missing port follows the
// scheme (443 or 80), a trailing slash is dropped from the path ("/api/" gives "/api"), and an
// IPv6 host loses its brackets. Another scheme, user info, a query, an empty host and ports
// outside 1 to 65535 are refused.
TEST(DiscordBaseUrl, SchemeDecidesTransportAndDefaultPort) {
  struct row {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
    const char* path;
  };
  const row rows[] = {
      {"https://discord.com/api/v10", true, true, "discord.com", "443", "/api/v10"},
      {"http://127.0.0.1:5123/api/", true, false, "127.0.0.1", "5123", "/api"},
      {"http://localhost", true, false, "localhost", "80", ""},
      {"https://[::1]:8443/x", true, true, "::1", "8443", "/x"},
      {"ftp://discord.com/api", false, false, "", "", ""},
      {"https://user@discord.com/api", false, false, "", "", ""},
      {"https://discord.com:0/api", false, false, "", "", ""},
      {"https://discord.com:99999/api", false, false, "", "", ""},
      {"https://discord.com/api?x=1", false, false, "", "", ""},
      {"https:///api", false, false, "", "", ""},
      {"discord.com/api", false, false, "", "", ""},
  };
  for (const auto& r : rows) {
    const auto parsed = parse_base_url(r.url);
    // The assertion stops the test on a wrong verdict; rows that are rightly refused have no parts
    // to compare and are skipped below.
    ASSERT_EQ(parsed.has_value(), r.ok) << r.url;
    if (!parsed) continue;
    EXPECT_EQ(parsed->tls, r.tls) << r.url;
    EXPECT_EQ(parsed->host, r.host) << r.url;
    EXPECT_EQ(parsed->port, r.port) << r.url;
    EXPECT_EQ(parsed->path, r.path) << r.url;
  }
}

TEST(DiscordRateAdvice, ReadsBodyThenHeadersAndSpentBuckets) {
  using headers = std::map<std::string, std::string>;
  // 429: the body's retry_after wins over the header; global from body or header.
  auto a =
      read_rate_advice(429, {{"retry-after", "7"}}, R"({"retry_after": 0.25, "global": false})");
  EXPECT_DOUBLE_EQ(*a.retry_after, 0.25);
  EXPECT_FALSE(a.global);
  // The body is not JSON here, so both the wait of 3 seconds and the global mark have to come from
  // the headers.
  a = read_rate_advice(429, {{"retry-after", "3"}, {"x-ratelimit-global", "true"}}, "<html>");
  EXPECT_DOUBLE_EQ(*a.retry_after, 3.0);
  EXPECT_TRUE(a.global);
  a = read_rate_advice(429, {}, R"({"retry_after": -4})");
  EXPECT_FALSE(a.retry_after.has_value()) << "a negative wait is no advice";
  // Neither source gives a number: the body lacks the field and the header is a word. The result
  // is an empty optional, not a wait of 0.
  a = read_rate_advice(429, {{"retry-after", "soon"}}, "{}");
  EXPECT_FALSE(a.retry_after.has_value());
  // Successes: only a spent bucket holds back, and only a 429 carries retry_after.
  a = read_rate_advice(200,
                       headers{{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset-after", "1.5"}},
                       R"({"retry_after": 9})");
  EXPECT_DOUBLE_EQ(*a.reset_after, 1.5);
  EXPECT_FALSE(a.retry_after.has_value());
  // Two requests are left in the bucket, so the reset time is ignored although the header is
  // present.
  a = read_rate_advice(
      200, headers{{"x-ratelimit-remaining", "2"}, {"x-ratelimit-reset-after", "1.5"}}, "");
  EXPECT_FALSE(a.reset_after.has_value());
}

// Roles are parsed once and shared by all the members below; the officer list is passed separately
// and may hold role names or ids.
TEST(DiscordMember, NameClassesAndOfficerFromRoles) {
  const auto roles = parse_discord_roles(json::parse(R"([
    {"id": "1", "name": "Cleric", "position": 2},
    {"id": "2", "name": "templar", "position": 7},
    {"id": "3", "name": "Officier", "position": 9},
    {"id": "4", "name": "Elementalist", "position": 5},
    {"id": "5", "name": "Spiritmaster", "position": 5},
    {"id": "12", "name": "Chanter", "position": 5},
    {"id": "bad"},
    "not a role"
  ])"));
  // Eight entries go in and seven come out: a malformed entry is dropped without failing the whole
  // list.
  EXPECT_EQ(roles.size(), 7u);
  // The default officer entry is in lower case while the role is called "Officier", so the match
  // has to ignore case.
  const auto member = [&](const char* text, std::vector<std::string> officers = {"officier"}) {
    return member_from_discord(json::parse(text), roles, officers);
  };

  // Classes are ordered by role position, highest first: templar (7) before cleric (2), although
  // the member lists them the other way round. Role 3 makes the officer without adding a class,
  // and the unknown role 999 is ignored. The nickname wins over both other names.
  auto m = member(R"({"user": {"id": "42", "username": "u", "global_name": "G"}, "nick": "N",
                      "roles": ["1", "2", "3", "999"]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "42");
  EXPECT_EQ(m->name, "N");
  EXPECT_EQ(m->classes, (std::vector<std::string>{"templar", "cleric"}));
  EXPECT_TRUE(m->officer);
  EXPECT_FALSE(m->registered);

  // Equal positions fall back to the lower role id (as numbers: "4" before "12"); an alias
  // and its key give one class.
  m = member(R"({"user": {"id": "43", "username": "u", "global_name": "G"}, "nick": null,
                 "roles": ["12", "5", "4"]})");
  EXPECT_EQ(m->name, "G");
  // Role 4 comes first and gives spiritmaster, role 5 gives the same class again and is dropped,
  // role 12 adds chanter. Comparing ids as text would put "12" ahead of "4" and reverse the
  // result.
  EXPECT_EQ(m->classes, (std::vector<std::string>{"spiritmaster", "chanter"}));
  EXPECT_FALSE(m->officer);

  // With no nickname and a null global name, the username is the last fallback.
  m = member(R"({"user": {"id": "44", "username": "u", "global_name": null}, "roles": ["3"]})",
             {"3"});
  EXPECT_EQ(m->name, "u");
  EXPECT_TRUE(m->officer) << "officer by role id";
  EXPECT_TRUE(m->classes.empty());

  // Bots, entries without a user and ids that are not strings give an empty result rather than an
  // exception, so one odd member cannot break the reading of the others.
  EXPECT_FALSE(member(R"({"user": {"id": "45", "username": "b", "bot": true}})"));
  EXPECT_FALSE(member(R"({"nick": "no user"})"));
  EXPECT_FALSE(member(R"({"user": {"id": 46, "username": "numeric id"}})"));
}

class DiscordSecret : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep runs side by side out of each other's folder.
    dir = std::filesystem::temp_directory_path() /
          ("tavrell-secret-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The temporary stream is destroyed at the end of its statement, so the text is flushed and the
  // file closed before the mode changes. The chmod is needed because the umask also shapes the
  // mode a new file gets.
  std::filesystem::path write(const char* name, const std::string& text, mode_t mode) {
    const auto file = dir / name;
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
    return file;
  }
  std::filesystem::path dir;
};

// A given file wins over the environment value, and its final newline is not part of the secret.
// With an empty path the environment value is used.
TEST_F(DiscordSecret, FileReadableOnlyByTheOwnerIsRead) {
  const auto r = load_secret("from-env", write("ok", "s3cret-value\n", 0600), "secret");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value(), "s3cret-value");
  const auto env = load_secret("from-env", {}, "secret");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env.value(), "from-env");
}

TEST_F(DiscordSecret, OpenFilesMissingFilesAndEmptyFilesAreRefusedWithoutTheirContent) {
  // One extra read permission is enough for a refusal: 0640 opens the file to the group, 0604 to
  // everyone else, 0666 to both.
  for (const auto& [file, mode] : {std::pair{"group", 0640}, {"others", 0604}, {"all", 0666}}) {
    const auto r =
        load_secret("", write(file, "s3cret-value", static_cast<mode_t>(mode)), "secret");
    ASSERT_FALSE(r.ok()) << file;
    // The message must name the command that repairs the mode, but must not quote the secret, as
    // it may end up in a log.
    EXPECT_NE(r.error_text().find("chmod 600"), std::string::npos) << file;
    EXPECT_EQ(r.error_text().find("s3cret-value"), std::string::npos);
  }
  EXPECT_FALSE(load_secret("", dir / "missing", "secret").ok());
  EXPECT_FALSE(load_secret("", dir, "secret").ok()) << "a folder is no secret file";
  // A lone newline leaves nothing once it is stripped, and an empty secret is refused like a
  // missing one.
  EXPECT_FALSE(load_secret("", write("empty", "\n", 0600), "secret").ok());
}

TEST_F(DiscordSecret, FileOfAnotherUserIsRefused) {
  const auto file = write("foreign", "s3cret-value", 0600);
  // The mode stays 0600 and root could read the file anyway, so only the ownership check can
  // refuse it. Without root the chown is impossible and the test is skipped.
  if (::geteuid() != 0 || ::chown(file.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  const auto r = load_secret("", file, "secret");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error_text().find("appartenir"), std::string::npos);
}

TEST(DiscordSettings, FlagsAndEnvironmentSecretsOnlyFromEnvironment) {
  const std::map<std::string, std::string> env = {
      {"TAVRELL_DISCORD_CLIENT_ID", "111"},
      {"TAVRELL_DISCORD_CLIENT_SECRET", "env-secret"},
      {"TAVRELL_DISCORD_BOT_TOKEN", "env-bot"},
      {"TAVRELL_DISCORD_OFFICER_ROLES", " Officier , ,Conseil"},
  };
  // An empty optional means the variable is not set, which differs from one set to an empty text.
  const auto lookup = [&](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  // Uses both spellings, "--flag value" and "--flag=value". The client id is also in the
  // environment as 111, so 222 shows which source wins.
  const auto parsed = parse_config({"--provider", "discord", "--discord-client-id", "222",
                                    "--discord-guild=333", "--discord-sync-interval", "60"},
                                   lookup);
  ASSERT_TRUE(parsed.ok()) << parsed.error_text();
  const auto& c = parsed.value().discord;
  EXPECT_EQ(c.client_id, "222") << "flags win";
  EXPECT_EQ(c.guild_id, "333");
  EXPECT_EQ(c.client_secret, "env-secret");
  EXPECT_EQ(c.bot_token, "env-bot");
  // The list is split at commas, each name is trimmed, and the blank item in the middle is
  // dropped.
  EXPECT_EQ(c.officer_roles, (std::vector<std::string>{"Officier", "Conseil"}));
  EXPECT_EQ(c.sync_interval, std::chrono::seconds(60));
  EXPECT_EQ(c.api_base, "https://discord.com/api/v10");

  // With no environment at all, each refusal below can only come from the flag. The two secrets
  // are refused as flags whatever their value, since command lines are visible to other users of
  // the machine.
  const auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--discord-client-secret", "x"},
                                                               {"--discord-bot-token", "x"},
                                                               {"--discord-sync-interval", "0"},
                                                               {"--discord-page-size", "1001"}}) {
    EXPECT_FALSE(parse_config(bad, no_env).ok()) << bad[0];
  }
  EXPECT_EQ(parse_config({}, no_env).value().provider, "dev");
}

TEST(SignInState, ReadOnlyWithItsKeyBeforeItsExpiryAndBoundToItsNonce) {
  // Kept and reused on purpose: the first refused row makes a key anew with the same call, and
  // that key does not read this text.
  const auto key = state_key("");
  const auto now = state_clock::now();
  const auto expires = now + std::chrono::minutes(10);
  const auto text = make_state(key, "nonce-a", client_kind::desktop, expires);

  const auto state = read_state(key, text, now);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->client, client_kind::desktop);
  // Reading proves that the text is genuine and current; bound_to is the separate step that ties
  // it to one browser's nonce, and an empty nonce does not match.
  EXPECT_TRUE(bound_to(*state, "nonce-a"));
  EXPECT_FALSE(bound_to(*state, "nonce-b"));
  EXPECT_FALSE(bound_to(*state, ""));

  auto tampered = text;
  // Swaps in B where there is an A and A anywhere else, so the character is certain to change and
  // remains valid base64url.
  tampered[5] = tampered[5] == 'A' ? 'B' : 'A';
  // Each row spoils one thing. The expired row reads at exactly the expiry time, so a state is
  // valid only strictly before it. The row of asterisks keeps the original length, so its alphabet
  // is wrong but not its size.
  const std::vector<std::pair<const char*, std::optional<sign_in_state>>> refused = {
      {"another server's key", read_state(state_key(""), text, now)},
      {"expired", read_state(key, text, expires)},
      {"one character changed", read_state(key, tampered, now)},
      {"cut short", read_state(key, text.substr(0, text.size() - 1), now)},
      {"not base64url", read_state(key, std::string(text.size(), '*'), now)},
      {"empty", read_state(key, "", now)},
  };
  for (const auto& [name, result] : refused)
    EXPECT_FALSE(result) << name;
  // A key from the settings survives a restart.
  EXPECT_TRUE(read_state(state_key("configured"),
                         make_state(state_key("configured"), "n", client_kind::browser, expires),
                         now));
}

TEST(SignInState, ServesOnceAndAFullReplaySetMakesRoomWithItsOldest) {
  const auto key = state_key("");
  const auto now = state_clock::now();
  // All states share the nonce "n" and differ in expiry, yet they are spent separately, so the
  // nonce alone does not identify a state.
  const auto made = [&](int minutes) {
    return *read_state(
        key, make_state(key, "n", client_kind::browser, now + std::chrono::minutes(minutes)), now);
  };
  // Room for two. Spending c pushes out a, which was both spent first and due to expire first, so
  // the size stays 2 and b and c are still remembered as used.
  spent_states spent(2);
  const auto a = made(1), b = made(2), c = made(3);
  EXPECT_TRUE(spent.spend(a, now));
  EXPECT_FALSE(spent.spend(a, now)) << "a state serves once";
  EXPECT_TRUE(spent.spend(b, now));
  EXPECT_TRUE(spent.spend(c, now));
  EXPECT_EQ(spent.size(), 2U);
  EXPECT_FALSE(spent.spend(c, now));
  EXPECT_FALSE(spent.spend(b, now));
  // Entries leave once their state has expired anyway.
  EXPECT_TRUE(spent.spend(made(10), now + std::chrono::minutes(4)));
  // Four minutes on, b and c (due after 2 and 3 minutes) are gone and only the new state remains.
  EXPECT_EQ(spent.size(), 1U);
}

} // namespace
} // namespace tavrell
