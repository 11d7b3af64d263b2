/*
 * Turns roster text into member records, or into one French message naming what is wrong. The
 * parse stops at the first bad entry, so the caller gets the whole list or none of it. Ids and
 * names are strict, while classes, roles and flags are lenient: a value of the wrong type there
 * counts as absent.
 */
#include "legion/roster.hpp"

#include "legion/classes.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace tavrell {
namespace {

using json = nlohmann::json;

// The parser stores non-negative integers as unsigned, so the signed branch serves negative ones.
// 1234 and "1234" give the same id and therefore clash as duplicates; an empty string or a
// fraction such as 12.5 gives none.
std::optional<std::string> id_text(const json& id) {
  if (id.is_string() && !id.get_ref<const std::string&>().empty()) return id.get<std::string>();
  if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  return std::nullopt;
}

std::vector<std::string> texts(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& v : list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

} // namespace

result<std::vector<member_record>> parse_roster(std::string_view text) {
  const auto doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("liste des membres : JSON invalide");
  const json* list = &doc;
  if (doc.is_object()) {
    if (!doc.contains("members")) return fail("liste des membres : pas de liste \"members\"");
    // `doc` is const, and operator[] on a const object requires the key to exist, hence the
    // contains() check first.
    list = &doc["members"];
  }
  if (!list->is_array()) return fail("liste des membres : \"members\" n'est pas une liste");

  std::vector<member_record> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& m = (*list)[i];
    const auto where = "liste des membres : le membre " + std::to_string(i + 1);
    // Must come before the value() calls below, which throw on anything but an object.
    if (!m.is_object()) return fail(where + " n'est pas un objet");
    auto id = id_text(m.value("id", json()));
    if (!id) return fail(where + " n'a pas d'id");
    if (!seen.insert(*id).second) return fail(where + " reprend l'id " + *id + ", déjà vu");
    const auto name = m.value("name", json());
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
      return fail(where + " n'a pas de nom");
    }
    member_record r;
    r.id = std::move(*id);
    r.name = name.get<std::string>();
    for (auto& c : texts(m.value("classes", json::array()))) {
      auto key = class_key_for(c);
      auto value = key ? std::move(*key) : std::move(c);
      // Compared after aliases are resolved, so an alias and its key listed together leave one
      // entry. The order of the file is kept.
      if (!value.empty() &&
          std::find(r.classes.begin(), r.classes.end(), value) == r.classes.end()) {
        r.classes.push_back(std::move(value));
      }
    }
    // Roles come after the listed classes and only add those still lacking.
    for (auto& key : class_keys_from_roles(texts(m.value("roles", json::array())))) {
      if (std::find(r.classes.begin(), r.classes.end(), key) == r.classes.end()) {
        r.classes.push_back(std::move(key));
      }
    }
    const auto flag = [&](const char* field) {
      const auto v = m.value(field, json(false));
      // Only a JSON true counts: "true" or 1 reads as false.
      return v.is_boolean() && v.get<bool>();
    };
    r.officer = flag("officer");
    r.registered = flag("registered");
    out.push_back(std::move(r));
  }
  return out;
}

result<std::vector<member_record>> read_roster_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("liste des membres : lecture impossible de " + file.string());
  std::ostringstream text;
  // An empty file leaves the text empty, which parse_roster then refuses as invalid JSON.
  text << in.rdbuf();
  return parse_roster(text.str());
}

} // namespace tavrell
