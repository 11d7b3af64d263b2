#include "single_instance.hpp"

#include "core/identity.hpp"
#include "paths.hpp"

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

// A command line is a few hundred bytes; anything past this is not one of ours.
constexpr std::uint32_t k_max_payload = 64 * 1024;
// A peer that connects and then says nothing must not hold the interface thread for long.
constexpr int k_receive_timeout_seconds = 2;

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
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
  if (s.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

} // namespace

result<void> send_to_running_instance(const std::filesystem::path& socket_path, std::uint32_t code,
                                      std::span<const std::uint8_t> payload) {
  auto addr = socket_address(socket_path);
  if (!addr) return addr.error_value();
  fd_owner fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(errno_text("socket"));
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0)
    return fail(errno_text("connect"));
  const std::uint32_t header[2] = {code, static_cast<std::uint32_t>(payload.size())};
  if (!write_all(fd.get(), header, sizeof header) ||
      !write_all(fd.get(), payload.data(), payload.size()))
    return fail(errno_text("send"));
  // The running instance answers once its interface thread has handled the message.
  std::uint8_t answer = 0;
  if (!read_all(fd.get(), &answer, 1)) return fail("the running instance did not answer");
  return {};
}

gtk_single_instance::~gtk_single_instance() {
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
  const auto lock_path = dir.value() / identity::instance_mutex;
  m_socket_path = dir.value() / identity::instance_window_title;

  fd_owner lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail(errno_text(("open " + lock_path.string()).c_str()));
  if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    // First instance: the lock lasts as long as the process, even if it crashes.
    m_lock = lock.release();
    m_on_message = std::move(on_message);
    if (auto r = listen(); !r) return r.error_value();
    return instance_role::primary;
  }
  if (errno != EWOULDBLOCK) return fail(errno_text("flock"));

  if (send_to_running_instance(m_socket_path, code, payload)) return instance_role::forwarded;
  // The lock is held but nobody answers (still starting, or ending): run on our own.
  return instance_role::independent;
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
      [](int fd, GIOCondition c, gpointer self) -> gboolean { return on_readable(fd, c, self); },
      this);
  return {};
}

int gtk_single_instance::on_readable(int fd, unsigned, void* self) {
  for (;;) {
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    static_cast<gtk_single_instance*>(self)->serve_one(client);
  }
  return G_SOURCE_CONTINUE;
}

void gtk_single_instance::serve_one(int client_fd) {
  fd_owner client(client_fd);
  // Only this user's processes may hand us a command line.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid())
    return;
  timeval timeout{k_receive_timeout_seconds, 0};
  setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const int flags = fcntl(client.get(), F_GETFL);
  if (flags >= 0) fcntl(client.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::uint32_t header[2] = {0, 0};
  if (!read_all(client.get(), header, sizeof header) || header[1] > k_max_payload) return;
  std::vector<std::uint8_t> payload(header[1]);
  if (!read_all(client.get(), payload.data(), payload.size())) return;
  if (m_on_message) m_on_message(header[0], payload);
  const std::uint8_t handled = 1;
  write_all(client.get(), &handled, 1);
}

} // namespace tavrell::platform::gtk
