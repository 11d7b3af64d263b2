#pragma once
// Text made safe inside HTML, in element content and in quoted attribute values alike.
#include <string>
#include <string_view>

namespace tavrell {

std::string html_escape(std::string_view text);

} // namespace tavrell
