#pragma once
// Counts the open connections, in all and per client address, so that idle or hostile
// clients cannot take every file descriptor: past a cap the newest connection is closed at
// once instead of leaving the accept loop to fail on "Too many open files".
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <optional>
#include <set>

namespace tavrell {

class connection_gate;

// One admitted connection; gives its place back when destroyed. Move-only.
class connection_slot {
public:
  connection_slot() = default;
  connection_slot(connection_gate* gate, boost::asio::ip::address address)
      : m_gate(gate), m_address(std::move(address)) {}
  connection_slot(connection_slot&& other) noexcept;
  connection_slot& operator=(connection_slot&& other) noexcept;
  connection_slot(const connection_slot&) = delete;
  connection_slot& operator=(const connection_slot&) = delete;
  ~connection_slot();

private:
  void release();
  connection_gate* m_gate = nullptr;
  boost::asio::ip::address m_address;
};

class connection_gate {
public:
  // per_address 0: no cap per address. Addresses in `uncapped` (a reverse proxy on this
  // machine carries every client from one address) only count towards the total.
  connection_gate(std::size_t max_total, std::size_t per_address,
                  std::set<boost::asio::ip::address> uncapped);
  connection_gate(const connection_gate&) = delete;
  connection_gate& operator=(const connection_gate&) = delete;

  std::optional<connection_slot> admit(const boost::asio::ip::address& peer);
  std::size_t open() const { return m_open; }
  std::size_t max_total() const { return m_max_total; }

private:
  friend class connection_slot;
  void release(const boost::asio::ip::address& peer);

  std::size_t m_max_total;
  std::size_t m_per_address;
  std::set<boost::asio::ip::address> m_uncapped;
  std::size_t m_open = 0;
  std::map<boost::asio::ip::address, std::size_t> m_by_address;
};

// Raises the soft limit on open files to the hard one and returns the soft limit in force.
std::size_t raise_descriptor_limit();

// IPv4 addresses seen as IPv4-mapped IPv6 (a dual-stack socket) count as the IPv4 address.
boost::asio::ip::address plain_address(const boost::asio::ip::address& a);

} // namespace tavrell
