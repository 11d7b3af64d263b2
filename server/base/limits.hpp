#pragma once
// Every limit the server enforces, in one place: on connections and requests, on what it
// asks of Discord and on what it keeps. The connection limits' defaults are the named values;
// tests and the benchmark may raise or lower them by flag (server_limits).
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavrell {

// A frame larger than this closes the connection with 1009; the largest real message (a
// "set") is well under 200 bytes.
constexpr std::size_t k_max_frame_bytes = std::size_t{64} * 1024;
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
// History requests per member, over all their connections: reconnecting does not refill it.
// Two connections' worth (the main window and a browser tab, say).
constexpr double k_history_member_rate = 1.0;
constexpr double k_history_member_burst = 12.0;
// An HTTP request's header and body.
constexpr std::size_t k_max_http_header = std::size_t{16} * 1024;
constexpr std::size_t k_max_http_body = std::size_t{16} * 1024;
constexpr std::chrono::seconds k_http_timeout{30};
// A new connection must have sent its first complete request within this time: a browser or
// a proxy sends it at once, a connection left open without one only holds a place. Until then
// it is also the first to make room when the connection cap is full.
constexpr std::chrono::seconds k_first_request_timeout{5};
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
// A fixed kernel send buffer per connection (the kernel doubles it): ample for the largest
// hello, and it keeps a stalled reader's backlog in our bounded queue, where it is noticed,
// instead of megabytes of auto-tuned kernel memory.
constexpr int k_socket_send_buffer = 64 * 1024;

// History requests: periods sent when the request names no count, and the most it may ask for.
constexpr int k_history_days = 14;
constexpr int k_history_weeks = 8;
constexpr int k_history_max_days = 62;
constexpr int k_history_max_weeks = 26;
// How far back a streak is counted; a longer one shows as this many.
constexpr int k_streak_max_days = 366;
constexpr int k_streak_max_weeks = 104;

// A sign-in ticket is accepted for this long after it was issued, and forgotten an hour after
// it expired.
constexpr std::int64_t k_ticket_lifetime_ms = std::int64_t{5} * 60 * 1000;
constexpr std::int64_t k_ticket_purge_after_ms = std::int64_t{3600} * 1000;
// The legion's own tasks: how many may be in use at once (retired ones do not count; they
// stay for the history), their label and detail in characters (code points), and the largest
// count one may ask for. A row of the pages holds a label of this length on one line.
constexpr std::size_t k_max_legion_tasks = 24;
constexpr std::size_t k_max_legion_task_label = 60;
constexpr std::size_t k_max_legion_task_detail = 120;
constexpr int k_max_legion_task_target = 999;

// Largest number of store jobs in one transaction: bounds the latency of the first job's ack.
constexpr std::size_t k_max_store_batch = 512;

// A Discord sign-in must come back within this time.
constexpr std::chrono::minutes k_sign_in_state_lifetime{10};
// Used sign-in states remembered until they expire, so that each serves once; a flood beyond
// this pushes out the oldest (see spent_states).
constexpr std::size_t k_max_spent_states = 20000;
// Members per page of the guild listing (Discord's maximum), and pages read in one sync at
// most (a million members).
constexpr unsigned k_discord_max_page_size = 1000;
constexpr int k_discord_max_pages = 1000;
// One Discord request's connect, handshake, write and read together; its answer's size (a
// page of 1,000 members is about half a megabyte); how often it is sent when Discord keeps
// answering 429.
constexpr std::chrono::seconds k_discord_request_timeout{15};
constexpr std::uint64_t k_discord_max_response_body = std::uint64_t{16} * 1024 * 1024;
constexpr int k_discord_max_attempts = 5;
// Discord refuses longer message contents.
constexpr std::size_t k_discord_message_limit = 2000;
// Reminder leads: reset periods are at most a week, a longer lead would reach into the
// previous period.
constexpr std::chrono::hours k_max_daily_lead{24};
constexpr std::chrono::hours k_max_weekly_lead{24 * 7};

// The members' downloads (/telecharger): files are read into memory at start, so each is
// held under this size (an installer or a package is a few megabytes), and a folder yields
// at most this many.
constexpr std::uint64_t k_max_download_bytes = std::uint64_t{256} * 1024 * 1024;
constexpr std::size_t k_max_downloads = 16;
// A download's whole answer: a member on a slow line still gets an installer through.
constexpr std::chrono::minutes k_download_timeout{10};

struct server_limits {
  std::size_t max_frame_bytes = k_max_frame_bytes;
  std::chrono::milliseconds auth_timeout = k_auth_timeout;
  std::size_t max_send_queue = k_max_send_queue;
  double message_rate = k_message_rate;
  double message_burst = k_message_burst;
  std::size_t max_connections = k_max_connections;
  std::size_t max_connections_per_address = k_max_connections_per_address;
  std::chrono::milliseconds ws_idle_timeout = k_ws_idle_timeout;
  std::chrono::milliseconds first_request_timeout = k_first_request_timeout;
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
