#pragma once
// A Discord guild member as a roster entry: name, class keys from roles, officer flag.
#include "store/store.hpp"

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrell {

struct discord_role {
  std::string id;
  std::string name;
  int position = 0;
};
using discord_roles = std::map<std::string, discord_role>; // by role id

// The guild's roles from GET /guilds/{id}/roles; malformed entries are skipped.
discord_roles parse_discord_roles(const nlohmann::json& list);

// A member object (GET /guilds/{id}/members or /users/@me/guilds/{id}/member):
// - id: the user's id (a snowflake, kept as text);
// - name: the server nickname, else the global display name, else the user name;
// - classes: the member's roles from the highest position down, each through the class
//   keys and aliases (roles that name no class dropped), so the highest class role is the
//   primary class;
// - officer: one of the member's roles is named (without case) or numbered in
//   `officer_roles`.
// Nothing for a bot account or an entry without a user id. `registered` is left false: the
// legion keeps it true for whoever has signed in.
std::optional<member_record> member_from_discord(const nlohmann::json& member,
                                                 const discord_roles& roles,
                                                 const std::vector<std::string>& officer_roles);

} // namespace tavrell
