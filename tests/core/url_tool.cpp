// Reads JSON strings, one per line, and prints for each {"r":"ok","href":…}, {"r":"fail"} or
// {"r":"unsupported"} (URL mode), or with --utf8 the lossy decoding of a hex byte string.
// With --scripts LABEL it prints the scripts placed into that window's pages, as JSON; with
// --relay the WebKitGTK transport relay, as a JSON string.
#include "core/placed_scripts.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--scripts") {
    std::cout << nlohmann::json(tavrell::placed_scripts::for_window(argv[2])).dump() << '\n';
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--relay") {
    std::cout << nlohmann::json(tavrell::placed_scripts::relay()).dump() << '\n';
    return 0;
  }
  const bool utf8_mode = argc > 1 && std::string(argv[1]) == "--utf8";
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto input = nlohmann::json::parse(line).get<std::string>();
    nlohmann::json out;
    if (utf8_mode) {
      std::string bytes;
      for (std::size_t i = 0; i + 1 < input.size(); i += 2)
        bytes += static_cast<char>(std::stoi(input.substr(i, 2), nullptr, 16));
      out = tavrell::utf8::decode_lossy(bytes);
    } else {
      const auto r = tavrell::url::parse(input);
      if (r.outcome == tavrell::url::status::ok)
        out = {{"r", "ok"}, {"href", r.value.href()}};
      else
        out = {{"r", r.outcome == tavrell::url::status::failure ? "fail" : "unsupported"}};
    }
    std::cout << out.dump() << '\n';
  }
}
