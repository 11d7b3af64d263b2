#include "single_instance.hpp"

#include "core/instance_guard.hpp"
#include "core/opened_urls.hpp"
#include "paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib-unix.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tavrell::platform::gtk {
namespace {

// A second launch sends its few hundred bytes at once; one that has not within this time is
// not coming, and is answered "refused".
constexpr unsigned k_peer_deadline_ms = 2000;
// Second launches waiting at the same moment; more are turned away at once.
constexpr std::size_t k_max_peers = 8;
// The answer byte.
constexpr std::uint8_t k_refused = 0;
constexpr std::uint8_t k_handled = 1;

std::string errno_text(const char* what) {
  return std::string(what) + " : " + std::strerror(errno);
}

class fd_owner {
public:
  explicit fd_owner(int fd) : m_fd(fd) {}
  ~fd_owner() {
    if (m_fd >= 0) close(m_fd);
  }
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

private:
  int m_fd;
};

bool write_all(int fd, const void* data, std::size_t size) {
  auto p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto& s = path.native();
  if (s.size() >= sizeof(addr.sun_path)) return fail("chemin de socket trop long : " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

} // namespace

instance_role send_to_running_instance(const std::filesystem::path& socket_path, std::uint32_t code,
                                       std::span<const std::uint8_t> payload) {
  auto addr = socket_address(socket_path);
  if (!addr) return instance_role::independent;
  fd_owner fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return instance_role::independent;
  // Only a refused connection means nobody is there; from here on someone is, so whatever
  // happens next this launch must not become a second instance.
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0)
    return instance_role::independent;
  const std::uint32_t header[2] = {code, static_cast<std::uint32_t>(payload.size())};
  if (!write_all(fd.get(), header, sizeof header) ||
      !write_all(fd.get(), payload.data(), payload.size()))
    return instance_role::refused;
  // The running instance answers once its interface thread has handled the message.
  std::uint8_t answer = k_refused;
  if (!read_all(fd.get(), &answer, 1)) return instance_role::refused;
  return answer == k_handled ? instance_role::forwarded : instance_role::refused;
}

gtk_single_instance::~gtk_single_instance() {
  for (auto& [fd, p] : m_peers) {
    if (p->source) g_source_remove(p->source);
    if (p->timer) g_source_remove(p->timer);
    close(fd);
  }
  if (m_source) g_source_remove(m_source);
  if (m_listener >= 0) {
    close(m_listener);
    unlink(m_socket_path.c_str());
  }
  if (m_lock >= 0) close(m_lock); // releases the lock
}

result<instance_role> gtk_single_instance::acquire(std::uint32_t code,
                                                   std::span<const std::uint8_t> payload,
                                                   message_handler on_message) {
  auto dir = runtime_directory();
  if (!dir) return dir.error_value();
  const auto lock_path = dir.value() / instance_guard::mutex_name;
  m_socket_path = dir.value() / instance_guard::window_title;

  fd_owner lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail(errno_text(("ouverture de " + lock_path.string()).c_str()));
  if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    // First instance: the lock lasts as long as the process, even if it crashes.
    m_lock = lock.release();
    m_on_message = std::move(on_message);
    if (auto r = listen(); !r) return r.error_value();
    return instance_role::primary;
  }
  if (errno != EWOULDBLOCK) return fail(errno_text("flock"));

  // Another instance runs: a hand-over it would not take is refused here, not sent.
  if (payload.size() > opened_urls::max_payload_bytes) return instance_role::refused;
  // The lock is held but nobody listens (still starting, or ending): run on our own.
  return send_to_running_instance(m_socket_path, code, payload);
}

result<void> gtk_single_instance::listen() {
  auto addr = socket_address(m_socket_path);
  if (!addr) return addr.error_value();
  fd_owner fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail(errno_text("socket"));
  unlink(m_socket_path.c_str()); // left over by an instance that crashed; we hold the lock
  const mode_t old_mask = umask(077);
  const int bound =
      bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un));
  umask(old_mask);
  if (bound != 0) return fail(errno_text(("bind " + m_socket_path.string()).c_str()));
  if (::listen(fd.get(), 8) != 0) return fail(errno_text("listen"));
  m_listener = fd.release();
  // Dispatched by the main loop, so a second launch is handled on the interface thread once
  // the loop runs; until then the second process waits in the backlog.
  m_source = g_unix_fd_add(
      m_listener, G_IO_IN,
      [](int fd, GIOCondition c, gpointer self) -> gboolean { return on_listener(fd, c, self); },
      this);
  return {};
}

int gtk_single_instance::on_listener(int, unsigned, void* self) {
  static_cast<gtk_single_instance*>(self)->accept_peers();
  return G_SOURCE_CONTINUE;
}

void gtk_single_instance::accept_peers() {
  for (;;) {
    fd_owner client(accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (client.get() < 0) return;
    // Only this user's processes may hand us a command line.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
      continue;
    // Peers that connect and say nothing must not pile up: past the cap the newest is turned
    // away at once.
    if (m_peers.size() >= k_max_peers) {
      const std::uint8_t refused = k_refused;
      write_all(client.get(), &refused, 1);
      continue;
    }
    auto p = std::make_unique<peer>();
    p->owner = this;
    p->fd = client.release();
    p->source = g_unix_fd_add(
        p->fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](int fd, GIOCondition c, gpointer data) -> gboolean { return on_peer(fd, c, data); },
        p.get());
    p->timer = g_timeout_add(k_peer_deadline_ms, &gtk_single_instance::on_deadline, p.get());
    m_peers.emplace(p->fd, std::move(p));
  }
}

int gtk_single_instance::on_peer(int, unsigned, void* data) {
  auto* p = static_cast<peer*>(data);
  p->owner->read_peer(*p); // may end the peer, this source included
  return G_SOURCE_CONTINUE;
}

int gtk_single_instance::on_deadline(void* data) {
  auto* p = static_cast<peer*>(data);
  p->timer = 0; // removed by returning G_SOURCE_REMOVE
  p->owner->finish_peer(*p, true, k_refused);
  return G_SOURCE_REMOVE;
}

// Reads what has arrived, never waiting for more: the interface thread serves the pages too.
void gtk_single_instance::read_peer(peer& p) {
  constexpr std::size_t header_size = 2 * sizeof(std::uint32_t);
  for (;;) {
    std::size_t wanted = header_size;
    if (p.received.size() >= header_size) {
      std::uint32_t length = 0;
      std::memcpy(&length, p.received.data() + sizeof(std::uint32_t), sizeof length);
      if (length > opened_urls::max_payload_bytes) return finish_peer(p, true, k_refused);
      wanted = header_size + length;
      if (p.received.size() == wanted) break; // complete
    }
    std::uint8_t chunk[4096];
    const std::size_t room = std::min(sizeof chunk, wanted - p.received.size());
    const ssize_t n = recv(p.fd, chunk, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return; // more later
    if (n <= 0) return finish_peer(p, false, 0);                    // gone before the end
    p.received.insert(p.received.end(), chunk, chunk + n);
  }
  std::uint32_t code = 0;
  std::memcpy(&code, p.received.data(), sizeof code);
  const std::span<const std::uint8_t> payload(p.received.data() + header_size,
                                              p.received.size() - header_size);
  if (m_on_message) m_on_message(code, payload);
  finish_peer(p, true, k_handled);
}

void gtk_single_instance::finish_peer(peer& p, bool answer, std::uint8_t value) {
  const int fd = p.fd;
  if (answer) write_all(fd, &value, 1); // one byte into an empty socket buffer never waits
  if (p.source) g_source_remove(p.source);
  if (p.timer) g_source_remove(p.timer);
  m_peers.erase(fd); // destroys p
  close(fd);
}

} // namespace tavrell::platform::gtk
