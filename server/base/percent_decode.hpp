#pragma once
// %XX escapes of a URL path or query decoded; a malformed escape stays as it is.
#include <string>
#include <string_view>

namespace tavrell {

std::string percent_decode(std::string_view text);

} // namespace tavrell
