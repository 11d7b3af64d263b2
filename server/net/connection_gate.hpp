#pragma once
// Counts the open connections, in all and per client address, so that idle or hostile
// clients cannot take every file descriptor: past the cap per address the newest connection is
// closed at once; past the total cap the oldest connection still waiting for its first request
// makes room, else the newest is closed. Behind a reverse proxy the client address is the one
// the proxy names in X-Forwarded-For, read only from the proxies configured.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace tavrell {

class connection_gate;

// One line of the log at most per interval for a condition that may repeat thousands of
// times a second; the lines left out are counted in the next one.
class throttled_log {
public:
  explicit throttled_log(std::chrono::steady_clock::duration interval) : m_interval(interval) {}
  void write(std::string_view text);

private:
  std::chrono::steady_clock::duration m_interval;
  std::chrono::steady_clock::time_point m_last{};
  std::size_t m_skipped = 0;
};

namespace detail {
struct slot_entry;
}

// One admitted connection; gives its place back when destroyed. Move-only.
class connection_slot {
public:
  connection_slot() = default;
  explicit connection_slot(std::shared_ptr<detail::slot_entry> entry) : m_entry(std::move(entry)) {}
  connection_slot(connection_slot&& other) noexcept = default;
  connection_slot& operator=(connection_slot&& other) noexcept;
  connection_slot(const connection_slot&) = delete;
  connection_slot& operator=(const connection_slot&) = delete;
  ~connection_slot();

  // Until first_request() the connection is idle: when the total cap is full, `close` is
  // called to take its place back for a newer connection, the oldest idle one first.
  void await_first_request(std::function<void()> close);
  void first_request();
  // Whether the peer is a configured proxy, whose X-Forwarded-For names the client.
  bool from_proxy() const;
  // Counts the connection for `client` (named by the proxy) from now on; false, and nothing
  // changed, when that address is at its cap.
  bool forward_to(const boost::asio::ip::address& client);

private:
  void release();
  std::shared_ptr<detail::slot_entry> m_entry;
};

class connection_gate {
public:
  // per_address 0: no cap per address. Addresses in `proxies` (a reverse proxy on this
  // machine carries every client from one address) only count towards the total; their
  // X-Forwarded-For is believed.
  connection_gate(std::size_t max_total, std::size_t per_address,
                  const std::set<boost::asio::ip::address>& proxies);
  connection_gate(const connection_gate&) = delete;
  connection_gate& operator=(const connection_gate&) = delete;

  std::optional<connection_slot> admit(const boost::asio::ip::address& peer);
  std::size_t open() const { return m_open; }
  std::size_t max_total() const { return m_max_total; }
  // Writes that a connection from `client` was refused (at most one line per 10 s).
  void log_refusal(const boost::asio::ip::address& client);
  // The client a proxy names in its X-Forwarded-For fields (in the order received): the
  // right-most address that is not itself a proxy; nothing when there is none or an entry on
  // the way does not parse.
  std::optional<boost::asio::ip::address>
  forwarded_client(const std::vector<std::string_view>& fields) const;

private:
  friend class connection_slot;
  using entry_ptr = std::shared_ptr<detail::slot_entry>;
  bool capped(const boost::asio::ip::address& a) const;
  void release(detail::slot_entry& e);
  void evict_oldest_idle();

  std::size_t m_max_total;
  std::size_t m_per_address;
  std::set<boost::asio::ip::address> m_proxies;
  std::size_t m_open = 0;
  std::map<boost::asio::ip::address, std::size_t> m_by_address;
  std::list<entry_ptr> m_idle; // oldest first
  throttled_log m_refusals;
};

// Raises the soft limit on open files to the hard one and returns the soft limit in force.
std::size_t raise_descriptor_limit();

// IPv4 addresses seen as IPv4-mapped IPv6 (a dual-stack socket) count as the IPv4 address.
boost::asio::ip::address plain_address(const boost::asio::ip::address& a);

} // namespace tavrell
