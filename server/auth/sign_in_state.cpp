/*
 * Makes and checks the signed text that ties a sign-in's return to the browser that started it.
 * make_state packs the fields into a fixed layout and appends a MAC; read_state undoes this with
 * the same key and refuses a text that was altered or has expired. Two checks are left to the
 * caller: bound_to compares the cookie's nonce, and spent_states::spend records the id so that a
 * second use is refused.
 */
#include "auth/sign_in_state.hpp"

#include "base/crypto.hpp"

#include <array>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace tavrell {
namespace {

constexpr std::size_t k_id_bytes = 16;
constexpr std::size_t k_tag_bytes = 16;
constexpr std::size_t k_mac_bytes = 32;
// Id 16, expiry 8, client 1 and tag 16 make 41 bytes, so 73 with the MAC and 98 characters once
// encoded. make_state and read_state both depend on this layout and must change together.
constexpr std::size_t k_body_bytes = k_id_bytes + 8 + 1 + k_tag_bytes;
constexpr std::string_view k_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Left-over bits at the end are dropped: 98 characters hold 588 bits, which give 73 bytes and 4
// spare bits. A character outside the alphabet, "=" included, refuses the whole text.
std::optional<std::string> decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto v = k_alphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    // Older bits may be shifted out of acc without harm: at most 13 low bits are still in use
    // here.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::string mac(std::string_view key, std::string_view body) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(body.data()), body.size(), out.data(), &size)) {
    throw std::runtime_error("HMAC : échec");
  }
  return {reinterpret_cast<const char*>(out.data()), size};
}

std::string nonce_tag(std::string_view nonce) {
  return sha256(nonce).substr(0, k_tag_bytes);
}

std::int64_t seconds_of(state_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace

std::string make_state(std::string_view key, std::string_view nonce, client_kind client,
                       state_clock::time_point expires) {
  std::array<unsigned char, k_id_bytes> id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
    throw std::runtime_error("RAND_bytes : échec");
  }
  std::string body(reinterpret_cast<const char*>(id.data()), id.size());
  const auto when = static_cast<std::uint64_t>(seconds_of(expires));
  for (int shift = 56; shift >= 0; shift -= 8)
    body.push_back(static_cast<char>((when >> shift) & 0xff));
  body.push_back(client == client_kind::desktop ? 'd' : 'b');
  body += nonce_tag(nonce);
  return base64url(body + mac(key, body));
}

std::optional<sign_in_state> read_state(std::string_view key, std::string_view text,
                                        state_clock::time_point now) {
  // Refuses an overlong text before decoding it; the exact size is tested afterwards.
  if (text.size() > 4 * (k_body_bytes + k_mac_bytes)) return std::nullopt;
  const auto bytes = decode(text);
  if (!bytes || bytes->size() != k_body_bytes + k_mac_bytes) return std::nullopt;
  const auto body = std::string_view(*bytes).substr(0, k_body_bytes);
  const auto expected = mac(key, body);
  // No field is read before the MAC matches. The comparison takes the same time wherever the bytes
  // differ.
  if (CRYPTO_memcmp(expected.data(), bytes->data() + k_body_bytes, k_mac_bytes) != 0) {
    return std::nullopt;
  }
  sign_in_state s;
  s.id = std::string(body.substr(0, k_id_bytes));
  std::uint64_t when = 0;
  for (std::size_t i = 0; i < 8; ++i)
    when = (when << 8) | static_cast<unsigned char>(body[k_id_bytes + i]);
  s.expires = state_clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(when)));
  s.client = body[k_id_bytes + 8] == 'd' ? client_kind::desktop : client_kind::browser;
  s.nonce_tag = std::string(body.substr(k_id_bytes + 9));
  // A state is already expired at its exact expiry second. spend purges by the same test, so an id
  // dropped there as expired belongs to a state that is refused here.
  if (s.expires <= now) return std::nullopt;
  return s;
}

bool bound_to(const sign_in_state& state, std::string_view nonce) {
  // A missing cookie must not pass: an empty text has a digest too.
  if (nonce.empty()) return false;
  const auto tag = nonce_tag(nonce);
  return tag.size() == state.nonce_tag.size() &&
         CRYPTO_memcmp(tag.data(), state.nonce_tag.data(), tag.size()) == 0;
}

// The two containers hold the same entries, one found by id and the other sorted by expiry, so an
// insertion or removal must touch both. A capacity of 0 means no bound.
bool spent_states::spend(const sign_in_state& state, state_clock::time_point now,
                         std::vector<std::string>* forgotten) {
  while (!m_by_expiry.empty() && m_by_expiry.begin()->first <= now) {
    // The id is read from the set's entry, so this erase must come before the one that destroys
    // that entry.
    m_by_id.erase(m_by_expiry.begin()->second);
    m_by_expiry.erase(m_by_expiry.begin());
  }
  if (m_by_id.contains(state.id)) return false;
  // Full of states that are still valid: only a flood of sign-ins gets here. The one nearest
  // its end makes room; replaying it would still need its browser's cookie, which its first
  // use cleared, and a code Discord has already taken.
  while (m_capacity > 0 && m_by_id.size() >= m_capacity) {
    if (forgotten) forgotten->push_back(m_by_expiry.begin()->second);
    m_by_id.erase(m_by_expiry.begin()->second);
    m_by_expiry.erase(m_by_expiry.begin());
  }
  m_by_id.emplace(state.id, state.expires);
  m_by_expiry.emplace(state.expires, state.id);
  return true;
}

std::string state_key(std::string_view setting) {
  // A configured setting gives the same key after a restart; with a random key, states from an
  // earlier run no longer verify.
  if (!setting.empty()) return sha256(setting);
  std::array<unsigned char, 32> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    throw std::runtime_error("RAND_bytes : échec");
  }
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

} // namespace tavrell
