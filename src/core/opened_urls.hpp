#pragma once
// URLs of the program's own scheme handed to it on a command line, and the second-launch
// payload that carries a later launch's command line to the running instance.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrell::opened_urls {

// The opened-URL rule: exactly one argument after the program path, an absolute URL whose
// (lower-cased) scheme is the program's own. Returns its standard serialization.
std::optional<std::string> url_from_arguments(std::span<const std::string> arguments);

// A command line is a few hundred bytes; a hand-over larger than this (terminating NUL
// included) is not one of ours. Both ends refuse it: the second launch does not send it, and
// the running instance does not take it.
inline constexpr std::size_t max_payload_bytes = std::size_t{64} * 1024;

struct launch {
  std::string directory;
  std::vector<std::string> arguments; // the program path first
};

// "directory|arg0|arg1…" as UTF-8, followed by one NUL byte.
std::vector<std::uint8_t> encode_payload(std::string_view directory,
                                         std::span<const std::string> arguments);

// Text up to the first NUL (all of it without one), invalid UTF-8 replaced by U+FFFD, split
// on every "|": there is no escaping, so an argument holding "|" comes back as two.
launch decode_payload(std::span<const std::uint8_t> payload);

// The URLs the program was most recently handed; read by pages from other threads.
class store {
public:
  using emitter = std::function<void(const std::vector<std::string>& urls)>;

  // Applies the rule to `arguments`; on a match replaces the list and calls `emit` (outside
  // the lock) with the new list. Returns whether a URL was taken.
  bool take_from_arguments(std::span<const std::string> arguments, const emitter& emit);
  std::optional<std::vector<std::string>> current() const;

private:
  mutable std::mutex m_mutex; // guards m_urls
  std::optional<std::vector<std::string>> m_urls;
};

} // namespace tavrell::opened_urls
