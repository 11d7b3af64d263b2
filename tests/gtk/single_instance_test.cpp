// The single-instance guard between processes of one user: the lock decides, the socket
// carries the second launch's payload, and a lock nobody answers for means run on our own.
#include "single_instance.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <glib.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using tavrell::platform::instance_role;
using tavrell::platform::gtk::gtk_single_instance;

namespace {

class single_instance_test : public ::testing::Test {
protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("tavrell-instance-" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    fs::permissions(m_dir, fs::perms::owner_all);
    g_setenv("XDG_RUNTIME_DIR", m_dir.c_str(), TRUE);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // In a child process (the lock is per open file, so a second process is the honest test).
  static int child_role(const std::vector<std::uint8_t>& payload) {
    const pid_t pid = fork();
    if (pid == 0) {
      gtk_single_instance other;
      auto r = other.acquire(1542, payload, nullptr);
      _exit(r.ok() ? static_cast<int>(r.value()) : 99);
    }
    int status = 0;
    // The parent's main loop must run to answer: iterate until the child is done.
    for (;;) {
      g_main_context_iteration(nullptr, FALSE);
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      g_usleep(1000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A raw connection to the first instance's socket, as any local process can open.
  int connect_raw() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (m_dir / "fr.tavrell.checklist-siw").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // What the peer has said so far, without waiting or consuming it: a byte, "open" (nothing
  // yet) or "closed".
  static std::string peek(int fd) {
    std::uint8_t byte = 0;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 1) return "answer " + std::to_string(byte);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "open";
    return "closed";
  }

  static void iterate_until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }

  fs::path m_dir;
};

} // namespace

TEST_F(single_instance_test, a_second_launch_hands_its_payload_to_the_first_and_is_told_to_exit) {
  gtk_single_instance first;
  std::vector<std::pair<std::uint32_t, std::string>> received;
  auto role = first.acquire(1542, {}, [&](std::uint32_t code, std::span<const std::uint8_t> data) {
    received.emplace_back(code, std::string(data.begin(), data.end()));
  });
  ASSERT_TRUE(role.ok()) << role.error_text();
  EXPECT_EQ(role.value(), instance_role::primary);

  const std::string text =
      "/home/x|/usr/bin/tavrell-checklist|tavrell-checklist://login?ticket=a|b";
  std::vector<std::uint8_t> payload(text.begin(), text.end());
  payload.push_back(0);
  EXPECT_EQ(child_role(payload), static_cast<int>(instance_role::forwarded));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, 1542u);
  EXPECT_EQ(received[0].second, std::string(text) + '\0');

  // Only this user can reach the socket.
  const auto socket = m_dir / "fr.tavrell.checklist-siw";
  EXPECT_EQ(fs::status(socket).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
}

TEST_F(single_instance_test, a_held_lock_with_nobody_listening_starts_an_independent_instance) {
  // Another process holds the lock but has no socket (starting or ending).
  const int fd = open((m_dir / "fr.tavrell.checklist-sim").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const pid_t holder = fork();
  if (holder == 0) {
    flock(fd, LOCK_EX);
    pause();
    _exit(0);
  }
  g_usleep(200 * 1000);
  EXPECT_EQ(child_role({'x', 0}), static_cast<int>(instance_role::independent));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(fd);
}

TEST_F(single_instance_test, an_unsafe_runtime_folder_is_not_used) {
  fs::permissions(m_dir, fs::perms::owner_all | fs::perms::others_all);
  g_setenv("XDG_CACHE_HOME", (m_dir / "cache").c_str(), TRUE);
  gtk_single_instance first;
  auto role = first.acquire(1542, {}, nullptr);
  ASSERT_TRUE(role.ok()) << role.error_text();
  EXPECT_FALSE(fs::exists(m_dir / "fr.tavrell.checklist-sim")) << "lock put into a shared folder";
  EXPECT_TRUE(fs::exists(m_dir / "cache/fr.tavrell.checklist/run/fr.tavrell.checklist-sim"));
}

TEST_F(single_instance_test,
       an_oversized_or_malformed_hand_over_is_refused_and_never_starts_alone) {
  gtk_single_instance first;
  int received = 0;
  auto role =
      first.acquire(1542, {}, [&](std::uint32_t, std::span<const std::uint8_t>) { ++received; });
  ASSERT_TRUE(role.ok()) << role.error_text();

  // A command line past the limit: the second launch refuses it itself and exits.
  std::vector<std::uint8_t> huge(70 * 1024, 'a');
  huge.push_back(0);
  EXPECT_EQ(child_role(huge), static_cast<int>(instance_role::refused));

  // A peer that announces more than the limit is answered "refused" at once.
  const int raw = connect_raw();
  ASSERT_GE(raw, 0);
  const std::uint32_t header[2] = {1542, 1u << 20};
  ASSERT_EQ(send(raw, header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
  iterate_until([&] { return peek(raw) != "open"; });
  EXPECT_EQ(peek(raw), "answer 0");
  close(raw);
  EXPECT_EQ(received, 0);
}

TEST_F(single_instance_test, silent_peers_do_not_hold_up_a_second_launch) {
  gtk_single_instance first;
  std::vector<std::string> received;
  auto role = first.acquire(1542, {}, [&](std::uint32_t, std::span<const std::uint8_t> data) {
    received.emplace_back(data.begin(), data.end());
  });
  ASSERT_TRUE(role.ok()) << role.error_text();

  std::vector<int> silent;
  for (int i = 0; i < 5; ++i) {
    silent.push_back(connect_raw());
    ASSERT_GE(silent.back(), 0);
  }
  g_main_context_iteration(nullptr, FALSE); // the silent ones are accepted first

  EXPECT_EQ(child_role({'h', 'i', 0}), static_cast<int>(instance_role::forwarded));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], std::string("hi") + '\0');
  // Served while every silent peer was still waiting: nobody blocked on them.
  for (int fd : silent)
    EXPECT_EQ(peek(fd), "open");

  // In the end they are turned away, and the socket still serves.
  iterate_until([&] { return peek(silent.back()) != "open"; });
  for (int fd : silent) {
    EXPECT_EQ(peek(fd), "answer 0");
    close(fd);
  }
  EXPECT_EQ(child_role({'a', 'g', 'a', 'i', 'n', 0}), static_cast<int>(instance_role::forwarded));
  EXPECT_EQ(received.size(), 2u);
}
