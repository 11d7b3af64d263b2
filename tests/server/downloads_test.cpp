/*
 * Checks two pure helpers for the downloads page: one picks the visitor's system from the
 * browser's user agent, the other writes a file size in French.
 */
#include "net/downloads.hpp"

#include <gtest/gtest.h>

namespace tavrell {
namespace {

// An unknown or empty agent gives other, never a guess. Android agents also contain "Linux", so
// finding that word alone is not enough.
TEST(downloads, the_visitor_system_comes_from_the_user_agent_with_phones_apart) {
  const struct {
    const char* user_agent;
    system_kind expected;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36",
       system_kind::windows},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0",
       system_kind::windows},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
       system_kind::linux},
      {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 Version/17.0",
       system_kind::linux},
      // Android says Linux, an iPad may say Macintosh; neither can run our programs.
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Mobile Safari/537.36",
       system_kind::other},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) Mobile/15E148", system_kind::other},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15", system_kind::other},
      {"", system_kind::other},
      {"curl/7.88.1", system_kind::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_of(c.user_agent), c.expected) << c.user_agent;
  }
}

// Units step by 1024 and the decimal mark is a comma. 5 452 104 bytes are 5.1995 Mo and round up
// to 5,2; 10 433 331 fall just short of 9.95 and give 9,9. Whole values show no decimal.
TEST(downloads, sizes_read_in_french_units) {
  const struct {
    std::uint64_t bytes;
    const char* expected;
  } cases[] = {
      {0, "0 octets"},     {940, "940 octets"},   {1024, "1 ko"},         {831'488, "812 ko"},
      {1'048'576, "1 Mo"}, {5'452'104, "5,2 Mo"}, {10'433'331, "9,9 Mo"}, {10'485'760, "10 Mo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(french_size(c.bytes), c.expected) << c.bytes;
  }
}

} // namespace
} // namespace tavrell
