// The second-launch payload decoder: any bytes give valid UTF-8 pieces without "|", and
// encoding the decoded launch decodes to the same launch.
#include "core/opened_urls.hpp"
#include "core/utf8.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrell;
  const auto launch = opened_urls::decode_payload({data, size});
  auto check = [](const std::string& piece) {
    if (!utf8::is_valid(piece) || piece.find('|') != std::string::npos ||
        piece.find('\0') != std::string::npos)
      std::abort();
  };
  check(launch.directory);
  for (const auto& a : launch.arguments)
    check(a);
  const auto again =
      opened_urls::decode_payload(opened_urls::encode_payload(launch.directory, launch.arguments));
  if (again.directory != launch.directory || again.arguments != launch.arguments) std::abort();
  if (auto url = opened_urls::url_from_arguments(launch.arguments))
    if (!url->starts_with("tavrell-checklist:")) std::abort();
  return 0;
}
