#include "net/connection_gate.hpp"

#include <sys/resource.h>

namespace tavrell {

namespace ip = boost::asio::ip;

connection_slot::connection_slot(connection_slot&& other) noexcept
    : m_gate(other.m_gate), m_address(other.m_address) {
  other.m_gate = nullptr;
}

connection_slot& connection_slot::operator=(connection_slot&& other) noexcept {
  if (this != &other) {
    release();
    m_gate = other.m_gate;
    m_address = other.m_address;
    other.m_gate = nullptr;
  }
  return *this;
}

connection_slot::~connection_slot() {
  release();
}

void connection_slot::release() {
  if (m_gate) m_gate->release(m_address);
  m_gate = nullptr;
}

connection_gate::connection_gate(std::size_t max_total, std::size_t per_address,
                                 std::set<ip::address> uncapped)
    : m_max_total(max_total), m_per_address(per_address) {
  for (const auto& a : uncapped)
    m_uncapped.insert(plain_address(a));
}

std::optional<connection_slot> connection_gate::admit(const ip::address& peer) {
  if (m_open >= m_max_total) return std::nullopt;
  const auto address = plain_address(peer);
  if (m_per_address != 0 && !m_uncapped.contains(address)) {
    auto& count = m_by_address[address];
    if (count >= m_per_address) return std::nullopt;
    ++count;
  }
  ++m_open;
  return connection_slot(this, address);
}

void connection_gate::release(const ip::address& address) {
  --m_open;
  if (const auto it = m_by_address.find(address); it != m_by_address.end()) {
    if (--it->second == 0) m_by_address.erase(it);
  }
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited hard limit still has a practical ceiling: the kernel's nr_open.
  if (limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

ip::address plain_address(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  }
  return a;
}

} // namespace tavrell
