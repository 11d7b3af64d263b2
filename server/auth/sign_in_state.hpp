#pragma once
// The `state` of a Discord sign-in, carried by the browser instead of kept in a table that
// anyone could fill: a random id, its expiry, the kind of client and the digest of the
// browser's cookie nonce, authenticated with the server's key (HMAC-SHA256). A state serves
// once: the ids of used states go into a small replay set until they expire (kept in the store
// too when the key is configured, so that a restart does not make them new again).
#include "auth/provider.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrell {

using state_clock = std::chrono::system_clock;

struct sign_in_state {
  std::string id; // 16 random bytes
  state_clock::time_point expires;
  client_kind client = client_kind::browser;
  std::string nonce_tag; // leading bytes of the cookie nonce's SHA-256
};

// The state's text (base64url) for a fresh sign-in bound to `nonce`.
std::string make_state(std::string_view key, std::string_view nonce, client_kind client,
                       state_clock::time_point expires);
// The state if `text` was made with `key` and has not expired; the nonce is checked apart
// (bound_to), so that a state used with the wrong cookie is still spent.
std::optional<sign_in_state> read_state(std::string_view key, std::string_view text,
                                        state_clock::time_point now);
bool bound_to(const sign_in_state& state, std::string_view nonce);

// Ids of states already used, until they expire. Bounded: past `capacity` the entries
// closest to their expiry make room.
class spent_states {
public:
  explicit spent_states(std::size_t capacity) : m_capacity(capacity) {}
  // False when the id was already spent. Ids pushed out to keep within capacity are added to
  // `forgotten` when given.
  bool spend(const sign_in_state& state, state_clock::time_point now,
             std::vector<std::string>* forgotten = nullptr);
  std::size_t size() const { return m_by_id.size(); }

private:
  std::size_t m_capacity;
  std::unordered_map<std::string, state_clock::time_point> m_by_id;
  std::set<std::pair<state_clock::time_point, std::string>> m_by_expiry;
};

// A server key: 32 bytes from `setting` (any text, hashed) or random when it is empty.
std::string state_key(std::string_view setting);

} // namespace tavrell
