/*
 * Caps open connections in total and per client address: each admitted one holds a slot that gives
 * its place back when destroyed. admit counts the peer, and forward_to can move that count to
 * another address, such as the one forwarded_client reads from a proxy's header fields. Slots
 * awaiting their first request stand in an idle list, and the oldest gives way when the total is
 * reached. Slots reach the gate through a plain pointer, so it must outlive them, and nothing here
 * locks.
 */
#include "net/connection_gate.hpp"

#include "base/log.hpp"

#include <cctype>
#include <string>
#include <sys/resource.h>

namespace tavrell {

namespace ip = boost::asio::ip;

namespace {
constexpr std::chrono::seconds k_refusal_log_interval{10};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}
} // namespace

namespace detail {
// Held by the slot and, while idle, by the gate's list too; idle_at is meaningful only while idle
// is true.
struct slot_entry {
  connection_gate* gate = nullptr;
  ip::address peer;
  std::optional<ip::address> counted; // the address whose per-address count this holds
  bool released = false;
  bool idle = false;
  std::list<std::shared_ptr<slot_entry>>::iterator idle_at;
  std::function<void()> close;
};
} // namespace detail

void throttled_log::write(std::string_view text) {
  const auto now = std::chrono::steady_clock::now();
  // Only a written line moves m_last, so a steady stream still logs once per interval. With 10 s
  // and calls at 0, 3, 7 and 12 s, the first is written, two are skipped, and the last reports 2.
  if (m_last != std::chrono::steady_clock::time_point{} && now - m_last < m_interval) {
    ++m_skipped;
    return;
  }
  std::string line(text);
  if (m_skipped) line += " (et " + std::to_string(m_skipped) + " fois depuis le dernier message)";
  log::warn(line);
  m_last = now;
  m_skipped = 0;
}

connection_slot& connection_slot::operator=(connection_slot&& other) noexcept {
  if (this != &other) {
    release();
    m_entry = std::move(other.m_entry);
  }
  return *this;
}

connection_slot::~connection_slot() {
  release();
}

void connection_slot::release() {
  if (m_entry) m_entry->gate->release(*m_entry);
  m_entry.reset();
}

void connection_slot::await_first_request(std::function<void()> close) {
  // An evicted slot must not re-enter the list, and a second call must not insert it twice.
  if (!m_entry || m_entry->released || m_entry->idle) return;
  auto& gate = *m_entry->gate;
  m_entry->close = std::move(close);
  m_entry->idle = true;
  m_entry->idle_at = gate.m_idle.insert(gate.m_idle.end(), m_entry);
}

void connection_slot::first_request() {
  if (!m_entry || !m_entry->idle) return;
  m_entry->gate->m_idle.erase(m_entry->idle_at);
  m_entry->idle = false;
  m_entry->close = nullptr;
}

bool connection_slot::from_proxy() const {
  return m_entry && !m_entry->gate->capped(m_entry->peer);
}

bool connection_slot::forward_to(const ip::address& client) {
  if (!m_entry || m_entry->released) return false;
  auto& gate = *m_entry->gate;
  const auto address = plain_address(client);
  if (m_entry->counted == address) return true;
  // The new address is checked before the old count is dropped, so a refusal leaves the slot
  // counted as it was. With a cap of 128, an address already at 128 is refused.
  if (gate.m_per_address != 0 && gate.capped(address)) {
    const auto it = gate.m_by_address.find(address);
    if (it != gate.m_by_address.end() && it->second >= gate.m_per_address) return false;
  }
  if (m_entry->counted) {
    if (const auto it = gate.m_by_address.find(*m_entry->counted); it != gate.m_by_address.end())
      if (--it->second == 0) gate.m_by_address.erase(it);
    m_entry->counted.reset();
  }
  if (gate.m_per_address != 0 && gate.capped(address)) {
    ++gate.m_by_address[address];
    m_entry->counted = address;
  }
  return true;
}

connection_gate::connection_gate(std::size_t max_total, std::size_t per_address,
                                 const std::set<ip::address>& proxies)
    : m_max_total(max_total), m_per_address(per_address), m_refusals(k_refusal_log_interval) {
  for (const auto& a : proxies)
    m_proxies.insert(plain_address(a));
}

bool connection_gate::capped(const ip::address& a) const {
  return !m_proxies.contains(a);
}

std::optional<connection_slot> connection_gate::admit(const ip::address& peer) {
  const auto address = plain_address(peer);
  const bool counted = m_per_address != 0 && capped(address);
  if (counted) {
    const auto it = m_by_address.find(address);
    if (it != m_by_address.end() && it->second >= m_per_address) return std::nullopt;
  }
  // The per-address check comes before this, so a peer refused anyway evicts nobody.
  if (m_open >= m_max_total) {
    if (m_idle.empty()) return std::nullopt;
    evict_oldest_idle();
  }
  auto entry = std::make_shared<detail::slot_entry>();
  entry->gate = this;
  entry->peer = address;
  if (counted) {
    ++m_by_address[address];
    entry->counted = address;
  }
  ++m_open;
  return connection_slot(std::move(entry));
}

void connection_gate::evict_oldest_idle() {
  auto entry = m_idle.front();
  // release clears the callback, so it is moved out first; the local entry keeps the object alive
  // once the list drops its reference.
  auto close = std::move(entry->close);
  release(*entry);
  // The connection closes its socket now; its session ends on its own later, and by then its
  // place is no longer counted.
  if (close) close();
}

void connection_gate::release(detail::slot_entry& e) {
  // An evicted slot is released again when its connection ends; the flag keeps the totals from
  // dropping twice.
  if (e.released) return;
  e.released = true;
  if (e.idle) {
    m_idle.erase(e.idle_at);
    e.idle = false;
  }
  e.close = nullptr;
  --m_open;
  if (e.counted) {
    if (const auto it = m_by_address.find(*e.counted); it != m_by_address.end())
      if (--it->second == 0) m_by_address.erase(it);
  }
}

void connection_gate::log_refusal(const ip::address& client) {
  m_refusals.write("connexion refusée de " + client.to_string() + " : trop de connexions ouvertes");
}

std::optional<ip::address>
connection_gate::forwarded_client(const std::vector<std::string_view>& fields) const {
  std::vector<std::string_view> entries;
  for (auto field : fields) {
    while (!field.empty()) {
      const auto comma = field.find(',');
      entries.push_back(trimmed(field.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      field.remove_prefix(comma + 1);
    }
  }
  // From the right: each proxy appends the address it heard from, so the nearest hop is last.
  for (std::size_t i = entries.size(); i-- > 0;) {
    // Known proxies are skipped and the first other address is the client: with proxies P and Q,
    // "X, C, P, Q" gives C, and X, which the sender could have written itself, is not read. An
    // entry that is no address ends the search without a result.
    auto text = entries[i];
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
      text = text.substr(1, text.size() - 2);
    boost::system::error_code ec;
    const auto a = ip::make_address(text, ec);
    if (ec) return std::nullopt;
    if (capped(plain_address(a))) return plain_address(a);
  }
  return std::nullopt;
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If raising fails, the soft limit already in force is reported.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited hard limit still has a practical ceiling: the kernel's nr_open.
  if (limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// An IPv4 peer on a dual-stack socket appears as a mapped IPv6 address; reducing both forms to one
// gives it a single count and lets it match the proxy set.
ip::address plain_address(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  }
  return a;
}

} // namespace tavrell
