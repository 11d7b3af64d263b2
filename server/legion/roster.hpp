#pragma once
// The roster file: the legion's members as its officers (or a later Discord sync) list them.
//
//   { "members": [ { "id": "1234", "name": "Aelis", "classes": ["templar"],
//                    "roles": ["Clerc", "Officier"], "officer": true, "registered": false } ] }
//
// `id` may be a JSON string or integer (Discord snowflakes exceed 2^53, so they travel as
// text everywhere). `classes` holds class keys or aliases; an unknown key is kept as written
// (the client shows such a member without a class). `roles` holds Discord role names, of
// which only those naming a class count. A bare array of members is accepted too.
#include "base/result.hpp"
#include "store/store.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavrell {

// The members, or what makes the text no roster (in French, for the log).
result<std::vector<member_record>> parse_roster(std::string_view text);
result<std::vector<member_record>> read_roster_file(const std::filesystem::path& file);

} // namespace tavrell
