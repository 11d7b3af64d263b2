#pragma once
#include <string>
#include <string_view>

namespace tavrell::utf8 {

// Decodes bytes as UTF-8 the way the WHATWG Encoding standard does: every maximal invalid
// subpart becomes one U+FFFD. The result is valid UTF-8.
std::string decode_lossy(std::string_view bytes);

bool is_valid(std::string_view bytes);

} // namespace tavrell::utf8
