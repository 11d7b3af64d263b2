// The URL parser: no crash on any input, and a serialization parses back to itself.
#include "core/url.hpp"
#include "core/utf8.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrell;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto r = url::parse(input);
  if (r.outcome != url::status::ok) return 0;
  const auto href = r.value.href();
  if (!utf8::is_valid(href)) std::abort();
  for (char c : href)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      if (c != ' ') std::abort(); // only an opaque path may keep a space
  const auto again = url::parse(href);
  if (again.outcome != url::status::ok || again.value.href() != href) std::abort();
  return 0;
}
