/*
 * Turns free-form class names into the keys of model::k_classes. Names are trimmed and lowered
 * first, then matched whole against each class's key and aliases, so the table itself must hold
 * lower-case text.
 */
#include "legion/classes.hpp"

#include "model_tables.hpp"

#include <algorithm>

namespace tavrell {
namespace {

std::string normalised(std::string_view name) {
  const auto first = name.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = name.find_last_not_of(" \t");
  std::string out(name.substr(first, last - first + 1));
  // Lowers A to Z alone: the bytes of accented UTF-8 letters pass unchanged, whatever the locale.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

} // namespace

std::optional<std::string> class_key_for(std::string_view name) {
  const auto n = normalised(name);
  if (n.empty()) return std::nullopt;
  for (const auto& c : model::k_classes) {
    if (c.key == n) return std::string(c.key);
    for (auto alias : c.aliases) {
      if (!alias.empty() && alias == n) return std::string(c.key);
    }
  }
  return std::nullopt;
}

std::vector<std::string> class_keys_from_roles(const std::vector<std::string>& roles) {
  std::vector<std::string> keys;
  for (const auto& role : roles) {
    auto key = class_key_for(role);
    // Two roles naming one class, by key and by alias say, give a single key, at the place of the
    // first.
    if (key && std::find(keys.begin(), keys.end(), *key) == keys.end()) {
      keys.push_back(std::move(*key));
    }
  }
  return keys;
}

} // namespace tavrell
