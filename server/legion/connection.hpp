#pragma once
// What the legion needs of one WebSocket connection. The transport (websocket_session)
// implements it; tests implement it with a recording fake.
#include "base/limits.hpp"
#include "legion/frame.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavrell {

class connection : public std::enable_shared_from_this<connection> {
public:
  enum class state { awaiting_auth, authenticating, ready, ended };

  virtual ~connection() = default;
  // Queues one text frame. A connection whose reader has stopped drops itself rather than
  // hold up the others.
  virtual void send(frame f) = 0;
  // Sends a close frame after whatever is already queued; nothing is sent afterwards.
  virtual void close(std::uint16_t code, std::string_view reason) = 0;

  // Owned by the legion.
  state m_state = state::awaiting_auth;
  std::string m_member;
  std::int64_t m_session = 0;
  rate_limiter m_history_budget{k_history_rate, k_history_burst};
};

// Close codes the client tells apart.
constexpr std::uint16_t k_close_refused = 4001;   // with "departed", "logout" or another reason
constexpr std::uint16_t k_close_try_later = 4008; // the client waits longer before reconnecting
constexpr std::uint16_t k_close_policy = 1008;
constexpr std::uint16_t k_close_internal = 1011;
constexpr std::uint16_t k_close_going_away = 1001;

} // namespace tavrell
