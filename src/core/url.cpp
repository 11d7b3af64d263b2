/*
 * Parses an absolute URL into its parts and writes those parts back as text. Parsing cleans the
 * input, then runs a state machine over it one byte at a time; each state fills fields of the
 * result and names the state that goes on. The host text goes to a separate parser that picks
 * between IPv6, IPv4, a plain domain and an opaque host, and its outcome can end the whole parse.
 * Escaping happens while the parts are stored, so writing a URL out only joins them with their
 * delimiters.
 */
#include "core/url.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tavrell::url {
namespace {

// End of input, as an int outside the byte range 0 to 255. The character tests below take int so
// that this value can be passed to them and matches no class.
constexpr int eof = -1;

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Precondition: is_hex(c). Any other value gives a meaningless number.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// ASCII only and independent of the locale; bytes from 0x80 up pass through unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "file" is a special scheme without a default port, so it gets nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, as membership tests on a byte. Bytes of non-ASCII code points are
// always encoded, which is the same as encoding their code points as UTF-8.
enum class encode_set { c0_control, fragment, query, special_query, path, userinfo };

// '%' is in none of the sets, so escapes already present in the input are kept as they are: "%41"
// stays "%41" and does not become "%2541".
bool in_set(unsigned char c, encode_set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
  case encode_set::c0_control:
    return false;
  case encode_set::fragment:
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  case encode_set::query:
    return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  case encode_set::special_query:
    return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
  case encode_set::path:
    return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
           c == '{' || c == '}' || c == '^';
  case encode_set::userinfo:
    return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
           c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// The two hex digits are upper case: a space (0x20) becomes "%20", and 0xE9 becomes "%E9".
void append_encoded(std::string& out, unsigned char c, encode_set set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

std::string encode(std::string_view s, encode_set set) {
  std::string out;
  for (char c : s)
    append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

// A '%' without two hex digits after it is copied literally, so "a%4" and "%zz" come back
// unchanged. The result may hold any byte, including NUL and non-ASCII ones, so the caller has to
// check it after decoding.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// '%' is absent here because an opaque host keeps its escapes undecoded.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
  case 0x00:
  case 0x09:
  case 0x0A:
  case 0x0D:
  case ' ':
  case '#':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '@':
  case '[':
  case '\\':
  case ']':
  case '^':
  case '|':
    return true;
  default:
    return false;
  }
}

// Applied after percent-decoding, so a '%' found here was either malformed or came from "%25";
// both make the domain invalid.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The text has a meaning only when the outcome is ok.
struct host_result {
  status outcome = status::failure;
  std::string serialized;
};

host_result ok_host(std::string s) {
  return {status::ok, std::move(s)};
}
host_result failed_host() {
  return {status::failure, {}};
}

// IPv6 address parser; serializes with the longest run of zero pieces compressed.
host_result parse_ipv6(std::string_view in) {
  // Pieces start at zero, and the compression step further down relies on that: the pieces no text
  // has filled are the zeros that "::" stands for.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none has been seen. The "::" takes up one
  // piece itself, hence the ++piece wherever this is set: in "1::2" the 1 goes to piece 0,
  // compress becomes 2 and the 2 goes to piece 2.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : eof;
  };
  // A leading colon is valid only as the first half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return failed_host();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != eof) {
    if (piece == 8) return failed_host();
    if (at(p) == ':') {
      // A second "::" would leave the number of zeros on each side undecided.
      if (compress != -1) return failed_host();
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0;
    int length = 0;
    // Stops after four digits; a fifth is then neither ':' nor the end and fails below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // The digits just read as hex were the first decimal number of an embedded IPv4 address, so
    // step back and read them again in base 10.
    if (at(p) == '.') {
      if (length == 0) return failed_host();
      p -= static_cast<std::size_t>(length);
      // The IPv4 part fills two pieces, so it can start no later than piece 6.
      if (piece > 6) return failed_host();
      int numbers_seen = 0;
      while (at(p) != eof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return failed_host();
        }
        if (!is_digit(at(p))) return failed_host();
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return failed_host();
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return failed_host();
          ++p;
        }
        // Two decimal numbers make one piece, high byte first: 192.0 gives 0xC000, and 2.1 gives
        // 0x0201. The index moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failed_host();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // An address may not end in a single colon.
      if (at(p) == eof) return failed_host();
    } else if (at(p) != eof) {
      return failed_host();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end of the array, last one first. For "1::2",
    // compress is 2 and piece is 3, so there is one swap, of pieces 7 and 2, which leaves 1, six
    // zeros and 2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failed_host();
  }

  // Serialize: find the first longest run (length > 1) of zero pieces.
  int best = -1;
  // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
  // keeps the first of two equally long runs.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // After an earlier piece its own ':' is already written, so one more completes the "::"; at
      // the start both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    do {
      hex.insert(hex.begin(), digits[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return ok_host(std::move(out));
}

// An IPv4 number: nullopt on failure; values above 2^32 saturate (they fail later anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix picks the base: "0x10" is 16, "010" is 8 and "10" is 10. A single "0" stays
  // decimal, and "08" fails because 8 is not an octal digit.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  // Only a bare "0x" gets here with nothing left, and it counts as zero.
  if (in.empty()) return 0;
  // Above the largest limit parse_ipv4 applies (2^32), so a capped number is still refused there,
  // while value * radix stays far below 64 bits however long the input is.
  constexpr std::uint64_t cap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : in) {
    int c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_hex(c))
      digit = static_cast<unsigned>(hex_value(c));
    else if ((radix == 10 && is_digit(c)) || (radix == 8 && c >= '0' && c <= '7'))
      digit = static_cast<unsigned>(c - '0');
    else
      return std::nullopt;
    value = std::min(cap, value * radix + digit);
  }
  return value;
}

// Gives at least one part, even for empty input, so callers may use back() directly. A trailing
// separator gives an empty last part. The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored. An all-digit
// last label counts even when it is no valid number: "a.09" is sent to the IPv4 parser and fails
// there instead of passing as a name.
bool ends_in_a_number(std::string_view in) {
  auto parts = split(in, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

host_result parse_ipv4(std::string_view in) {
  auto parts = split(in, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return failed_host();
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return failed_host();
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return failed_host();
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return failed_host();
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return ok_host(std::move(out));
}

// `is_opaque` is true for schemes that are not special. Such a host is neither decoded nor
// lower-cased, and may be empty.
host_result parse_host(std::string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return failed_host();
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (is_opaque) {
    for (char c : in)
      if (is_forbidden_host(static_cast<unsigned char>(c))) return failed_host();
    return ok_host(encode(in, encode_set::c0_control));
  }
  // Decoding comes before every check, so an escaped character is judged like a literal one:
  // "%41.com" becomes "a.com", and "%2F" is refused as '/'.
  std::string domain = percent_decode(in);
  // Domain to ASCII: for ASCII input the mapping only lower-cases; anything else needs IDNA.
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return {status::unsupported, {}};
    c = lower(c);
  }
  for (auto label : split(domain, '.'))
    if (label.size() >= 4 && label.substr(0, 4) == "xn--") return {status::unsupported, {}};
  if (domain.empty()) return failed_host();
  for (char c : domain)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return failed_host();
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return ok_host(std::move(domain));
}

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}

// The buffer it is given keeps its escapes, so the escaped spellings of the dots have to be
// recognized too, in either case of the 'e'.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l(s);
  for (char& c : l)
    c = lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// States of the parser loop in parse(). Apart from opaque_path, they stand roughly in the order a
// URL passes through them.
enum class state {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

} // namespace

bool url::special() const {
  return is_special_scheme(scheme);
}

std::string url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (has_opaque_path) {
    out += opaque_path;
  } else {
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) {
      out += '/';
      out += segment;
    }
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// On failure or unsupported input the returned value may be partly filled, so check the outcome
// before using it.
parse_result parse(std::string_view raw) {
  // Work on scalar values: invalid UTF-8 becomes U+FFFD, as it would in a string.
  std::string cleaned = utf8::decode_lossy(raw);
  // Controls and spaces are trimmed at the ends only; tabs and line breaks are then dropped
  // everywhere, even inside the scheme or host.
  std::size_t first = 0;
  std::size_t last = cleaned.size();
  while (first < last && static_cast<unsigned char>(cleaned[first]) <= 0x20)
    ++first;
  while (last > first && static_cast<unsigned char>(cleaned[last - 1]) <= 0x20)
    --last;
  std::string input;
  for (std::size_t i = first; i < last; ++i)
    if (cleaned[i] != '\t' && cleaned[i] != '\n' && cleaned[i] != '\r') input += cleaned[i];

  parse_result r;
  url& u = r.value;
  auto failure = [&] {
    r.outcome = status::failure;
    return r;
  };

  state st = state::scheme_start;
  std::string buffer;
  bool at_sign_seen = false;
  // Between '[' and ']' a colon belongs to an IPv6 address and does not start the port.
  bool inside_brackets = false;
  bool password_token_seen = false;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int {
    return i < n ? static_cast<unsigned char>(input[i]) : eof;
  };

  // `p` may step below zero by one ("decrease pointer"); it is then incremented back.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < 0 ? 0 : at(static_cast<std::size_t>(p));
    const auto rest = [&](std::size_t k) { return at(static_cast<std::size_t>(p) + k); };
    switch (st) {
    case state::scheme_start:
      if (!is_alpha(c)) return failure(); // no scheme, and no base URL to fall back on
      buffer += lower(static_cast<char>(c));
      st = state::scheme;
      break;
    case state::scheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer += lower(static_cast<char>(c));
      } else if (c == ':') {
        u.scheme = std::move(buffer);
        buffer.clear();
        if (u.scheme == "file") {
          r.outcome = status::unsupported;
          return r;
        }
        // Special schemes always go on to a host, whatever number of slashes follows. Others need
        // "//" for a host; a single '/' starts a path, and anything else is an opaque path, as in
        // "mailto:x".
        if (u.special()) {
          st = state::special_authority_slashes;
        } else if (rest(1) == '/') {
          st = state::path_or_authority;
          ++p;
        } else {
          u.has_opaque_path = true;
          st = state::opaque_path;
        }
      } else {
        return failure();
      }
      break;
    case state::special_authority_slashes:
      if (c == '/' && rest(1) == '/') {
        st = state::special_authority_ignore_slashes;
        ++p;
      } else {
        st = state::special_authority_ignore_slashes;
        --p;
      }
      break;
    case state::special_authority_ignore_slashes:
      // Any run of slashes and backslashes is skipped, so "http:h", "http:/h" and "http:\\\\h" all
      // reach the same host.
      if (c != '/' && c != '\\') {
        st = state::authority;
        --p;
      }
      break;
    case state::path_or_authority:
      if (c == '/') {
        st = state::authority;
      } else {
        st = state::path;
        --p;
      }
      break;
    case state::authority:
      if (c == '@') {
        if (at_sign_seen) buffer.insert(0, "%40");
        at_sign_seen = true;
        for (char b : buffer) {
          // The first ':' separates username from password and is dropped; later ones belong to
          // the password and are stored as "%3A".
          if (b == ':' && !password_token_seen) {
            password_token_seen = true;
            continue;
          }
          append_encoded(password_token_seen ? u.password : u.username,
                         static_cast<unsigned char>(b), encode_set::userinfo);
        }
        buffer.clear();
      } else if (c == eof || c == '/' || c == '?' || c == '#' || (u.special() && c == '\\')) {
        if (at_sign_seen && buffer.empty()) return failure();
        // The buffer holds what followed the last '@', which turned out to be host and port. Go
        // back to its first character (the loop adds one) so that the host state reads it again.
        p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
        buffer.clear();
        st = state::host;
      } else {
        buffer += static_cast<char>(c);
      }
      break;
    case state::host:
      if (c == ':' && !inside_brackets) {
        if (buffer.empty()) return failure();
        auto h = parse_host(buffer, !u.special());
        if (h.outcome != status::ok) {
          r.outcome = h.outcome;
          return r;
        }
        u.host = std::move(h.serialized);
        buffer.clear();
        st = state::port;
      } else if (c == eof || c == '/' || c == '?' || c == '#' || (u.special() && c == '\\')) {
        --p;
        if (u.special() && buffer.empty()) return failure();
        auto h = parse_host(buffer, !u.special());
        if (h.outcome != status::ok) {
          r.outcome = h.outcome;
          return r;
        }
        u.host = std::move(h.serialized);
        buffer.clear();
        st = state::path_start;
      } else {
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
        buffer += static_cast<char>(c);
      }
      break;
    case state::port:
      if (is_digit(c)) {
        buffer += static_cast<char>(c);
      } else if (c == eof || c == '/' || c == '?' || c == '#' || (u.special() && c == '\\')) {
        if (!buffer.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            // Checked after each digit, so a long run of digits fails before the sum can overflow.
            if (port > 65535) return failure();
          }
          if (default_port(u.scheme) == port)
            u.port.reset();
          else
            u.port = static_cast<std::uint16_t>(port);
          buffer.clear();
        }
        st = state::path_start;
        --p;
      } else {
        return failure();
      }
      break;
    case state::path_start:
      if (u.special()) {
        st = state::path;
        if (c != '/' && c != '\\') --p;
      } else if (c == '?') {
        u.query = "";
        st = state::query;
      } else if (c == '#') {
        u.fragment = "";
        st = state::fragment;
      } else if (c != eof) {
        st = state::path;
        if (c != '/') --p;
      }
      break;
    case state::path: {
      const bool slash = c == '/' || (u.special() && c == '\\');
      if (c == eof || slash || c == '?' || c == '#') {
        // ".." removes the last stored segment, or does nothing at the root: "/a/b/../c" gives
        // "a", "c". When a dot segment ends the path, an empty segment is added to keep the
        // trailing slash, so "/a/b/.." becomes "/a/" and "/a/." becomes "/a/".
        if (is_double_dot(buffer)) {
          if (!u.path.empty()) u.path.pop_back();
          if (!slash) u.path.emplace_back();
        } else if (is_single_dot(buffer) && !slash) {
          u.path.emplace_back();
        } else if (!is_single_dot(buffer)) {
          u.path.push_back(buffer);
        }
        buffer.clear();
        if (c == '?') {
          u.query = "";
          st = state::query;
        } else if (c == '#') {
          u.fragment = "";
          st = state::fragment;
        }
      } else {
        append_encoded(buffer, static_cast<unsigned char>(c), encode_set::path);
      }
      break;
    }
    case state::opaque_path:
      if (c == '?') {
        u.query = "";
        st = state::query;
      } else if (c == '#') {
        u.fragment = "";
        st = state::fragment;
      } else if (c == ' ') {
        // A space right before the query or fragment is encoded so it cannot be stripped.
        u.opaque_path += (rest(1) == '?' || rest(1) == '#') ? "%20" : " ";
      } else if (c != eof) {
        append_encoded(u.opaque_path, static_cast<unsigned char>(c), encode_set::c0_control);
      }
      break;
    case state::query:
      // The query is collected raw and encoded once at its end. Special schemes also escape the
      // single quote.
      if (c == '#' || c == eof) {
        *u.query += encode(buffer, u.special() ? encode_set::special_query : encode_set::query);
        buffer.clear();
        if (c == '#') {
          u.fragment = "";
          st = state::fragment;
        }
      } else {
        buffer += static_cast<char>(c);
      }
      break;
    case state::fragment:
      if (c != eof)
        append_encoded(*u.fragment, static_cast<unsigned char>(c), encode_set::fragment);
      break;
    }
    // Stop only if the state did not step back. A state that did `--p` at the end of input has
    // passed the end on, and the next state must still see it to store its part.
    if (c == eof && p >= static_cast<std::ptrdiff_t>(n)) break;
  }
  if (st == state::scheme || st == state::scheme_start) return failure();
  r.outcome = status::ok;
  return r;
}

// Merges failure and unsupported into one answer; a caller that must tell them apart needs
// parse().
std::optional<url> parse_absolute(std::string_view input) {
  auto r = parse(input);
  if (r.outcome != status::ok) return std::nullopt;
  return std::move(r.value);
}

} // namespace tavrell::url
