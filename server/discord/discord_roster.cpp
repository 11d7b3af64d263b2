/*
 * Turns Discord's role and member JSON into the legion's own records. parse_discord_roles builds a
 * table by role id, and member_from_discord uses it to sort a member's roles, name them and derive
 * the class keys and the officer flag. Fields of the wrong type count as absent instead of
 * throwing. With an empty role table a member still converts, but officers can then be recognised
 * by role id only and no role name reaches the class lookup.
 */
#include "discord/discord_roster.hpp"

#include "legion/classes.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tavrell {
namespace {

using json = nlohmann::json;

std::string text_field(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only A to Z are folded; bytes of accented letters are compared as they are.
std::string folded(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Snowflakes compare as numbers; as texts of digits, a shorter one is smaller.
bool snowflake_less(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

} // namespace

discord_roles parse_discord_roles(const json& list) {
  discord_roles roles;
  if (!list.is_array()) return roles;
  for (const auto& r : list) {
    discord_role role;
    role.id = text_field(r, "id");
    role.name = text_field(r, "name");
    // A role without an id could not be looked up, and an entry that is no object also ends here,
    // since text_field gives "" for it.
    if (role.id.empty()) continue;
    if (const auto it = r.find("position"); it != r.end() && it->is_number_integer()) {
      role.position = it->get<int>();
    }
    // The id is still intact when used as the key: std::move only casts, and the assignment runs
    // after the lookup.
    roles[role.id] = std::move(role);
  }
  return roles;
}

std::optional<member_record> member_from_discord(const json& member, const discord_roles& roles,
                                                 const std::vector<std::string>& officer_roles) {
  if (!member.is_object()) return std::nullopt;
  const auto user_it = member.find("user");
  if (user_it == member.end() || !user_it->is_object()) return std::nullopt;
  const auto& user = *user_it;
  if (const auto bot = user.find("bot");
      bot != user.end() && bot->is_boolean() && bot->get<bool>()) {
    return std::nullopt;
  }
  member_record r;
  r.id = text_field(user, "id");
  if (r.id.empty()) return std::nullopt;
  r.name = text_field(member, "nick");
  if (r.name.empty()) r.name = text_field(user, "global_name");
  if (r.name.empty()) r.name = text_field(user, "username");
  // The name is thus never empty, whatever Discord left out.
  if (r.name.empty()) r.name = r.id;

  std::vector<std::string> held;
  if (const auto it = member.find("roles"); it != member.end() && it->is_array()) {
    for (const auto& id : *it) {
      if (id.is_string()) held.push_back(id.get<std::string>());
    }
  }
  // Highest position first; Discord breaks ties between equal positions by the lower id.
  std::stable_sort(held.begin(), held.end(), [&](const std::string& a, const std::string& b) {
    // A role missing from the table ranks at -1. With ids "100" and "90" both at position 5 and
    // "7" unknown, the order is "90", "100", "7".
    const auto ra = roles.find(a), rb = roles.find(b);
    const int pa = ra == roles.end() ? -1 : ra->second.position;
    const int pb = rb == roles.end() ? -1 : rb->second.position;
    if (pa != pb) return pa > pb;
    return snowflake_less(a, b);
  });
  std::vector<std::string> names;
  for (const auto& id : held) {
    const auto role = roles.find(id);
    const auto name = role == roles.end() ? std::string() : role->second.name;
    if (!name.empty()) names.push_back(name);
    for (const auto& officer : officer_roles) {
      // The id is compared even when the role is unknown. The test on `name` keeps an empty entry
      // in officer_roles from matching a nameless role.
      if (officer == id || (!name.empty() && folded(officer) == folded(name))) r.officer = true;
    }
  }
  // `names` is still in the sorted order, on which the choice of the primary class depends.
  r.classes = class_keys_from_roles(names);
  return r;
}

} // namespace tavrell
