/*
 * Checks how a link on the command line is recognised, how a second launch's directory and
 * arguments are packed into bytes and read back, and how the store keeps the latest link. The
 * first two parts are free functions without state. The last drives one store through several
 * launches in order, with emit recording what is passed on.
 */
#include "core/opened_urls.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrell::opened_urls;
using args = std::vector<std::string>;

constexpr const char* exe = "C:\\Jeux\\tavrell-checklist.exe";

// The list must be the program path followed by the link and nothing else. The scheme is matched
// without regard to case and comes back in lower case, and it has to match whole:
// "tavrell-checklist-x" is another scheme.
TEST(OpenedUrlRule, TakesExactlyOneUrlOfTheOwnScheme) {
  struct row {
    args arguments;
    std::optional<std::string> expected;
  } rows[] = {
      {{exe, "tavrell-checklist://login?ticket=abc"}, "tavrell-checklist://login?ticket=abc"},
      {{exe, "TAVRELL-CHECKLIST://login?ticket=abc"}, "tavrell-checklist://login?ticket=abc"},
      {{exe, "https://example.com/?ticket=abc"}, std::nullopt},
      {{exe, "--demarrage", "tavrell-checklist://login?ticket=abc"}, std::nullopt},
      {{exe}, std::nullopt},
      {{}, std::nullopt},
      {{exe, "tavrell-checklist"}, std::nullopt},
      {{exe, "tavrell-checklist-x://a"}, std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ(url_from_arguments(r.arguments), r.expected);
}

TEST(SecondLaunchPayload, JoinsDirectoryAndArgumentsWithBarsAndEndsWithNul) {
  const args a{exe, "tavrell-checklist://login?ticket=T"};
  const auto bytes = encode_payload("C:\\Jeux", a);
  const std::string expected =
      std::string("C:\\Jeux|") + exe + "|tavrell-checklist://login?ticket=T";
  // The one extra byte is the closing NUL.
  ASSERT_EQ(bytes.size(), expected.size() + 1);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1), expected);
  EXPECT_EQ(bytes.back(), 0);
}

// Text before the first bar is the directory, and each bar starts an argument. So empty input has
// no arguments, while "|" has one empty argument.
TEST(SecondLaunchPayload, DecodesBySplittingOnEveryBar) {
  struct row {
    // Rows with a NUL inside give their length, because a string built from a literal alone stops
    // at the first NUL. The first row has 50 characters plus the NUL, hence 51.
    std::string bytes;
    std::string directory;
    args arguments;
  } rows[] = {
      {std::string("C:\\Jeux|x.exe|tavrell-checklist://login?ticket=abc\0", 51),
       "C:\\Jeux",
       {"x.exe", "tavrell-checklist://login?ticket=abc"}},
      // A "|" inside an argument splits it: there is no escaping.
      {"/d|x|tavrell-checklist://login?ticket=a|b",
       "/d",
       {"x", "tavrell-checklist://login?ticket=a", "b"}},
      // Text ends at the first NUL, even when the length says more.
      {std::string("/d|x\0|y", 7), "/d", {"x"}},
      {"", "", {}},
      {"|", "", {""}},
      {"/d|", "/d", {""}},
      // Invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart.
      {"/d\xFF|\xC3(|\xE2\x82", "/d\xEF\xBF\xBD", {"\xEF\xBF\xBD(", "\xEF\xBF\xBD"}},
      {"/d|\xED\xA0\x80", "/d", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  // In the UTF-8 rows, E2 82 is the cut-off start of a valid sequence and gives one replacement.
  // In ED A0 80 the second byte may not follow the first, so each byte is replaced by itself,
  // giving three.
  for (const auto& r : rows) {
    const std::vector<std::uint8_t> bytes(r.bytes.begin(), r.bytes.end());
    const auto launch = decode_payload(bytes);
    EXPECT_EQ(launch.directory, r.directory) << r.bytes;
    EXPECT_EQ(launch.arguments, r.arguments) << r.bytes;
  }
}

TEST(SecondLaunchPayload, RoundTripsArgumentsWithoutBars) {
  // The empty last argument checks that a bar right before the closing NUL still counts.
  const args a{exe, "--demarrage", "é ü 😀", ""};
  const auto launch = decode_payload(encode_payload("/home/joueur", a));
  EXPECT_EQ(launch.directory, "/home/joueur");
  EXPECT_EQ(launch.arguments, a);
}

TEST(OpenedUrlStore, StartsEmptyAndIsReplacedByEachUrl) {
  store s;
  std::vector<std::vector<std::string>> emitted;
  auto emit = [&](const std::vector<std::string>& urls) { emitted.push_back(urls); };
  EXPECT_FALSE(s.current().has_value());

  EXPECT_TRUE(s.take_from_arguments(args{exe, "TAVRELL-CHECKLIST://login?ticket=a"}, emit));
  // A launch without a link returns false, keeps the stored link and emits nothing, which is why
  // two emissions are expected for three launches.
  EXPECT_FALSE(s.take_from_arguments(args{exe, "https://x/"}, emit));
  EXPECT_EQ(s.current(), std::vector<std::string>{"tavrell-checklist://login?ticket=a"});

  EXPECT_TRUE(s.take_from_arguments(args{exe, "tavrell-checklist://login?ticket=b"}, emit));
  EXPECT_EQ(s.current(), std::vector<std::string>{"tavrell-checklist://login?ticket=b"});
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], std::vector<std::string>{"tavrell-checklist://login?ticket=a"});
}

} // namespace
