/*
 * Picks the program's own URL out of a command line, remembers it for readers on other threads,
 * and packs or unpacks a whole command line as bytes for the running instance. The store keeps
 * only the latest list, replaced as a whole under its mutex.
 */
#include "core/opened_urls.hpp"

#include "core/identity.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

#include <algorithm>

namespace tavrell::opened_urls {

std::optional<std::string> url_from_arguments(std::span<const std::string> arguments) {
  // The program path counts as one, so any extra argument makes the launch carry no URL.
  if (arguments.size() != 2) return std::nullopt;
  auto parsed = url::parse_absolute(arguments[1]);
  if (!parsed || parsed->scheme != identity::url_scheme) return std::nullopt;
  return parsed->href();
}

std::vector<std::uint8_t> encode_payload(std::string_view directory,
                                         std::span<const std::string> arguments) {
  std::string text(directory);
  for (const auto& argument : arguments) {
    text += '|';
    text += argument;
  }
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// An empty payload gives an empty directory and no arguments; "/tmp|app|x" gives directory "/tmp"
// and arguments "app" and "x".
launch decode_payload(std::span<const std::uint8_t> payload) {
  const auto nul = std::find(payload.begin(), payload.end(), std::uint8_t{0});
  const std::string raw(payload.begin(), nul);
  const std::string text = utf8::decode_lossy(raw);
  launch out;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const auto bar = text.find('|', start);
    std::string piece =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first)
      out.directory = std::move(piece);
    else
      out.arguments.push_back(std::move(piece));
    first = false;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

bool store::take_from_arguments(std::span<const std::string> arguments, const emitter& emit) {
  auto found = url_from_arguments(arguments);
  if (!found) return false;
  std::vector<std::string> urls{std::move(*found)};
  {
    std::lock_guard lock(m_mutex);
    m_urls = urls;
  }
  // Called after the lock is released: an emitter that calls current() would otherwise deadlock on
  // the non-recursive mutex.
  if (emit) emit(urls);
  return true;
}

std::optional<std::vector<std::string>> store::current() const {
  std::lock_guard lock(m_mutex);
  return m_urls;
}

} // namespace tavrell::opened_urls
