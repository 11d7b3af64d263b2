#pragma once
// The part of the WHATWG URL standard the host needs: parsing an absolute URL (no base URL)
// into its components and serializing it back. Special schemes with hosts that need IDNA
// processing (non-ASCII or "xn--" labels) and "file:" URLs are reported as unsupported rather
// than guessed at; every other input gets the standard's answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrell::url {

struct url {
  std::string scheme; // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host; // serialized (IPv6 in brackets)
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  [[nodiscard]] bool special() const;
  [[nodiscard]] std::string href() const; // the standard serialization
};

enum class status { ok, failure, unsupported };

struct parse_result {
  status outcome = status::failure;
  url value;
};

parse_result parse(std::string_view input);

// The parsed URL, or nothing when the input is not an absolute URL (or not supported).
std::optional<url> parse_absolute(std::string_view input);

} // namespace tavrell::url
