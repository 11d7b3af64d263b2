#pragma once
// Class keys and their aliases: roster files and Discord role names name classes in several
// ways, the client knows them by key only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrell {

// The class key for a key or alias, compared without case and surrounding spaces; nothing
// when the name is no class (an ordinary role such as "Officier").
std::optional<std::string> class_key_for(std::string_view name);

// Class keys from role names: unknown roles dropped, duplicates dropped, order kept.
std::vector<std::string> class_keys_from_roles(const std::vector<std::string>& roles);

} // namespace tavrell
