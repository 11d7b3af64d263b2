#pragma once
// Every limit the server enforces on a connection, in one place. The defaults are the named
// values; tests and the benchmark may raise or lower them by flag.
#include <chrono>
#include <cstddef>

namespace tavrell {

// A frame larger than this closes the connection with 1009; the largest real message (a
// "set") is well under 200 bytes.
constexpr std::size_t k_max_frame_bytes = 64 * 1024;
// A new connection must have presented a ticket or token within this time.
constexpr std::chrono::seconds k_auth_timeout{10};
// Frames waiting for one slow reader before it is dropped; a hello and a few thousand
// progress messages fit, a reader that has stopped reading does not hold up the others.
constexpr std::size_t k_max_send_queue = 4096;
// Messages a client may send per second, sustained and in a burst. A real client flushes
// at most nineteen "set" every 80 ms.
constexpr double k_message_rate = 100.0;
constexpr double k_message_burst = 400.0;
// History requests per connection: a sheet asks when it opens and again at a reset, so a
// few in a row and then one every two seconds is plenty (each reads up to a year of values).
constexpr double k_history_rate = 0.5;
constexpr double k_history_burst = 6.0;
// An HTTP request's header and body.
constexpr std::size_t k_max_http_body = 16 * 1024;
constexpr std::chrono::seconds k_http_timeout{30};
// Open connections at once. The cap in force is also kept below the process's limit on open
// files, less k_reserved_descriptors for the store, the log and the calls to Discord.
constexpr std::size_t k_max_connections = 20000;
constexpr std::size_t k_reserved_descriptors = 64;
// Open connections from one client address. A member's desktop program holds one WebSocket
// per window (the main window and up to three overlays) plus a few page fetches; a household
// behind one address has room for many members.
constexpr std::size_t k_max_connections_per_address = 128;
// A WebSocket that sends nothing, not even the answer to our ping, for this long is closed;
// the ping goes out after half of it. A laptop gone to sleep or a changed Wi-Fi leaves a
// connection that would otherwise hold its place forever.
constexpr std::chrono::seconds k_ws_idle_timeout{60};

struct server_limits {
  std::size_t max_frame_bytes = k_max_frame_bytes;
  std::chrono::milliseconds auth_timeout = k_auth_timeout;
  std::size_t max_send_queue = k_max_send_queue;
  double message_rate = k_message_rate;
  double message_burst = k_message_burst;
  std::size_t max_connections = k_max_connections;
  std::size_t max_connections_per_address = k_max_connections_per_address;
  std::chrono::milliseconds ws_idle_timeout = k_ws_idle_timeout;
};

// A token bucket: `rate` messages per second, up to `burst` at once.
class rate_limiter {
public:
  using clock = std::chrono::steady_clock;
  rate_limiter(double rate, double burst) : m_rate(rate), m_burst(burst), m_tokens(burst) {}

  bool allow(clock::time_point now = clock::now()) {
    if (m_last != clock::time_point{}) {
      const std::chrono::duration<double> elapsed = now - m_last;
      m_tokens = std::min(m_burst, m_tokens + elapsed.count() * m_rate);
    }
    m_last = now;
    if (m_tokens < 1.0) return false;
    m_tokens -= 1.0;
    return true;
  }

private:
  double m_rate;
  double m_burst;
  double m_tokens;
  clock::time_point m_last{};
};

} // namespace tavrell
