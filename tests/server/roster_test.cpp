/*
 * Checks that class names and roles map to class keys, that roster JSON becomes member records or
 * is refused, and that the crypto helpers return tokens and digests of the right form. The tests
 * call the functions directly and share no state.
 */
#include "base/crypto.hpp"
#include "legion/classes.hpp"
#include "legion/roster.hpp"

#include <gtest/gtest.h>
#include <set>

namespace tavrell {
namespace {

// A parse error is recorded as a failure but does not stop the test; the caller gets an empty
// list, so it must assert the size before indexing.
std::vector<member_record> parsed(std::string_view text) {
  auto r = parse_roster(text);
  if (!r) {
    ADD_FAILURE() << r.error_text();
    return {};
  }
  return std::move(r).value();
}

TEST(classes, keys_and_aliases_map_to_keys_whatever_their_case) {
  EXPECT_EQ(class_key_for("templar"), "templar");
  EXPECT_EQ(class_key_for(" Elementalist "), "spiritmaster");
  EXPECT_EQ(class_key_for("SPIRITMASTER"), "spiritmaster");
  EXPECT_EQ(class_key_for("Assassin"), "assassin");
  EXPECT_EQ(class_key_for("Officier"), std::nullopt);
  // The order is that of first appearance; the second cleric is dropped as a duplicate, and roles
  // that name no class are skipped.
  EXPECT_EQ(class_keys_from_roles({"Officier", "Cleric", "Elementalist", "cleric", "Membre"}),
            (std::vector<std::string>{"cleric", "spiritmaster"}));
}

TEST(roster, ids_of_any_json_form_become_text_without_losing_digits) {
  // The first id is above 2^53, so passing through a double would change its last digits. The
  // second has 21 digits, too many for a 64-bit integer, and has to stay text.
  const auto r = parsed(R"({"members":[
      {"id": 1180342500000000001, "name": "A"},
      {"id": "118034250000000000123", "name": "B"},
      {"id": -4, "name": "C"}]})");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].id, "1180342500000000001");
  EXPECT_EQ(r[1].id, "118034250000000000123");
  EXPECT_EQ(r[2].id, "-4");
}

TEST(roster, classes_keep_unknown_keys_and_roles_add_only_classes) {
  const auto r = parsed(R"([
      {"id": "1", "name": "A", "classes": ["bard", "Elementalist", "spiritmaster"],
       "roles": ["Cleric", "Officier"], "officer": true, "registered": true},
      {"id": "2", "name": "B"}])");
  ASSERT_EQ(r.size(), 2u);
  // Elementalist becomes spiritmaster, which makes the next entry a duplicate; the role Cleric
  // then adds its class at the end.
  EXPECT_EQ(r[0].classes, (std::vector<std::string>{"bard", "spiritmaster", "cleric"}));
  EXPECT_TRUE(r[0].officer);
  EXPECT_TRUE(r[0].registered);
  EXPECT_TRUE(r[1].classes.empty());
  EXPECT_FALSE(r[1].officer);
  EXPECT_FALSE(r[1].registered);
}

TEST(roster, a_file_that_does_not_describe_members_is_refused) {
  // In the last case the ids "1" and 1 become the same text, so the two members clash.
  for (const char* text :
       {"not json", R"({"people": []})", R"({"members": {}})", R"([{"name": "no id"}])",
        R"([{"id": "1"}])", R"([{"id": "1", "name": "A"}, {"id": 1, "name": "B"}])"}) {
    EXPECT_FALSE(parse_roster(text).ok()) << text;
  }
}

TEST(crypto, tokens_are_43_url_safe_characters_and_never_repeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto t = random_token();
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
    ASSERT_EQ(t.size(), 43u);
    EXPECT_EQ(
        t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_TRUE(seen.insert(t).second);
  }
}

TEST(crypto, sha256_is_the_standard_digest) {
  const auto d = sha256("abc");
  ASSERT_EQ(d.size(), 32u);
  // char may be signed, and 0xba would then compare as a negative number without the cast.
  EXPECT_EQ(static_cast<unsigned char>(d[0]), 0xba);
  EXPECT_EQ(static_cast<unsigned char>(d[31]), 0xad);
}

} // namespace
} // namespace tavrell
