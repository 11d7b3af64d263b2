#pragma once
// One running instance per user: a lock file in the user's runtime folder decides; the first
// instance listens on a Unix socket beside it, to which later launches send their command line
// (code, length, bytes) and wait for the one-byte answer: handled, or refused.
#include "platform/platform.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace tavrell::platform::gtk {

class gtk_single_instance final : public single_instance {
public:
  gtk_single_instance() = default;
  ~gtk_single_instance() override;
  gtk_single_instance(const gtk_single_instance&) = delete;
  gtk_single_instance& operator=(const gtk_single_instance&) = delete;

  result<instance_role> acquire(std::uint32_t code, std::span<const std::uint8_t> payload,
                                message_handler on_message) override;

private:
  // One connected second launch, read without blocking as its bytes arrive.
  struct peer {
    gtk_single_instance* owner = nullptr;
    int fd = -1;
    unsigned source = 0; // readable
    unsigned timer = 0;  // deadline
    std::vector<std::uint8_t> received;
  };

  result<void> listen();
  void accept_peers();
  void read_peer(peer& p);
  void finish_peer(peer& p, bool answer, std::uint8_t value);
  static int on_listener(int fd, unsigned condition, void* self);
  static int on_peer(int fd, unsigned condition, void* p);
  static int on_deadline(void* p);

  std::filesystem::path m_socket_path;
  int m_lock = -1;
  int m_listener = -1;
  unsigned m_source = 0;
  message_handler m_on_message;
  std::map<int, std::unique_ptr<peer>> m_peers; // by descriptor
};

// The client side, exposed for tests: sends one message and waits for the answer. `forwarded`
// when handled, `refused` when the running instance refused it or closed without answering,
// `independent` when nobody listens on the socket.
instance_role send_to_running_instance(const std::filesystem::path& socket, std::uint32_t code,
                                       std::span<const std::uint8_t> payload);

} // namespace tavrell::platform::gtk
