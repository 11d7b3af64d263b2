/*
 * Runs UTF-8 bytes through a small state machine and offers two uses of it. One template walks the
 * input and reports through two callbacks: the lossy decoder re-encodes the code points and writes
 * the replacement character for each invalid report, while the validity check only remembers
 * whether such a report came.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace tavrell::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The Encoding standard's UTF-8 decoder; calls `emit(cp)` or `invalid()`.
template <class Emit, class Invalid>
void decode(std::string_view bytes, Emit emit, Invalid invalid) {
  std::uint32_t cp = 0;
  int needed = 0;
  int seen = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        emit(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // The bounds narrow only the second byte. After E0 it starts at A0, which shuts out
        // overlong forms of values below 0x800; after ED it ends at 9F, which shuts out the
        // surrogates D800 to DFFF.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        invalid();
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0;
      needed = 0;
      seen = 0;
      lower = 0x80;
      upper = 0xBF;
      invalid();
      // E2 41 gives one invalid report, then 41 is read again as a first byte and emitted as "A".
      --i; // the byte starts over
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      emit(cp);
      cp = 0;
      needed = 0;
      seen = 0;
    }
  }
  // Input that ends inside a sequence counts as one error, however many of its bytes were seen.
  if (needed != 0) invalid();
}

} // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode(
      bytes, [&](std::uint32_t cp) { append_code_point(out, cp); }, [&] { out += replacement; });
  return out;
}

bool is_valid(std::string_view bytes) {
  bool ok = true;
  decode(
      bytes, [](std::uint32_t) {}, [&] { ok = false; });
  return ok;
}

} // namespace tavrell::utf8
