/*
 * Pins down which addresses the parser accepts, refuses or declares unsupported, and the exact
 * text it gives back for the accepted ones.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace {

using tavrell::url::parse;
using tavrell::url::status;

// `href` is null where no URL comes out, and is then not compared.
struct url_case {
  const char* input;
  status outcome;
  const char* href;
};

// The wide coverage comes from url_differential.mjs; these pin the cases the host relies on.
TEST(Url, ParsesAbsoluteUrlsToTheStandardSerialization) {
  // In `0x7f.1` the hexadecimal 7f is 127 and the last number fills the remaining three bytes,
  // giving 127.0.0.1. `https` drops its default port 443 and resolves `/a/../b` to `/b`. Host case
  // is lowered for `https` but kept for the application's own scheme, where `LOGIN` stays. Port
  // 65536 is one above the largest possible.
  const url_case cases[] = {
      {"tavrell-checklist://login?ticket=abc", status::ok, "tavrell-checklist://login?ticket=abc"},
      {"TAVRELL-CHECKLIST://login?ticket=abc", status::ok, "tavrell-checklist://login?ticket=abc"},
      {"  tavrell-checklist://LOGIN?ticket=a b\t", status::ok,
       "tavrell-checklist://LOGIN?ticket=a%20b"},
      {"tavrell-checklist:login", status::ok, "tavrell-checklist:login"},
      {"tavrell-checklist://", status::ok, "tavrell-checklist://"},
      {"tavrell-checklist://:80", status::failure, nullptr},
      {"tavrell-checklist://a b/", status::failure, nullptr},
      {"HTTPS://Example.COM:443/a/../b?x#y", status::ok, "https://example.com/b?x#y"},
      {"http:\\\\host\\path", status::ok, "http://host/path"},
      {"http://0x7f.1/", status::ok, "http://127.0.0.1/"},
      {"http://[::ffff:1.2.3.4]:8080", status::ok, "http://[::ffff:102:304]:8080/"},
      {"http://256.0.0.1/", status::failure, nullptr},
      {"http://host:65536/", status::failure, nullptr},
      {"http://", status::failure, nullptr},
      {"http://ä.example/", status::unsupported, nullptr},
      {"file:///etc/passwd", status::unsupported, nullptr},
      {"--demarrage", status::failure, nullptr},
      {"login?ticket=abc", status::failure, nullptr},
      {"", status::failure, nullptr},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.input);
    EXPECT_EQ(r.outcome, c.outcome) << c.input;
    if (c.href && r.outcome == status::ok) {
      EXPECT_EQ(r.value.href(), c.href) << c.input;
    }
  }
}

// The byte FF can't occur in UTF-8, so it turns into U+FFFD, which is percent-encoded as its three
// bytes EF BF BD.
TEST(Url, InvalidUtf8BecomesReplacementCharacters) {
  const auto r = parse("tavrell-checklist://login?ticket=\xFF");
  ASSERT_EQ(r.outcome, status::ok);
  EXPECT_EQ(r.value.href(), "tavrell-checklist://login?ticket=%EF%BF%BD");
}

} // namespace
