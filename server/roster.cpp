/*
 * Turns roster JSON into member records, or into one error naming what stopped it.
 * read_roster_file loads a file and hands its text to parse_roster, which normalises loosely typed
 * fields through id_text and texts. Parsing is all or nothing: the first bad entry rejects the
 * whole list, so a caller gets no partial roster.
 */
#include "roster.hpp"

#include "classes.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace tavrell {
namespace {

using json = nlohmann::json;

// Strings and integers share one text form, so 42 and "42" give the same id and count as
// duplicates. Unsigned is tested first because is_number_integer also accepts unsigned values,
// which may not fit in int64.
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

std::variant<std::vector<member_record>, roster_error> parse_roster(std::string_view text) {
  const auto doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return roster_error{"roster: not valid JSON"};
  const json* list = &doc;
  if (doc.is_object()) {
    if (!doc.contains("members")) return roster_error{"roster: no \"members\" list"};
    list = &doc["members"];
  }
  if (!list->is_array()) return roster_error{"roster: \"members\" is not a list"};

  std::vector<member_record> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& m = (*list)[i];
    const auto where = "roster: member " + std::to_string(i + 1);
    // value() throws on anything but an object, so this check must precede the lookups below.
    if (!m.is_object()) return roster_error{where + " is not an object"};
    auto id = id_text(m.value("id", json()));
    if (!id) return roster_error{where + " has no id"};
    if (!seen.insert(*id).second) return roster_error{where + ": id " + *id + " appears twice"};
    const auto name = m.value("name", json());
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
      return roster_error{where + " has no name"};
    }
    member_record r;
    r.id = std::move(*id);
    r.name = name.get<std::string>();
    for (auto& c : texts(m.value("classes", json::array()))) {
      // A class that has no key is kept as written; c is moved from only in that case.
      auto key = class_key_for(c);
      auto value = key ? std::move(*key) : std::move(c);
      if (!value.empty() &&
          std::find(r.classes.begin(), r.classes.end(), value) == r.classes.end()) {
        r.classes.push_back(std::move(value));
      }
    }
    // Keys derived from roles follow the listed classes, skipping those already present.
    for (auto& key : class_keys_from_roles(texts(m.value("roles", json::array())))) {
      if (std::find(r.classes.begin(), r.classes.end(), key) == r.classes.end()) {
        r.classes.push_back(std::move(key));
      }
    }
    const auto flag = [&](const char* field) {
      // Only a JSON true counts: "true", 1 and null all read as false.
      const auto v = m.value(field, json(false));
      return v.is_boolean() && v.get<bool>();
    };
    r.officer = flag("officer");
    r.registered = flag("registered");
    out.push_back(std::move(r));
  }
  return out;
}

std::variant<std::vector<member_record>, roster_error>
read_roster_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return roster_error{"roster: cannot read " + file.string()};
  std::ostringstream text;
  // An empty file gives empty text, which parse_roster refuses as invalid JSON.
  text << in.rdbuf();
  return parse_roster(text.str());
}

} // namespace tavrell
