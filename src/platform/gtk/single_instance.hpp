#pragma once
// One running instance per user: a lock file in the user's runtime folder decides; the first
// instance listens on a Unix socket beside it, to which later launches send their command line
// (code, length, bytes) and wait for the one-byte answer that says it has been handled.
#include "platform/platform.hpp"

#include <filesystem>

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
  result<void> listen();
  void serve_one(int client);
  static int on_readable(int fd, unsigned condition, void* self);

  std::filesystem::path m_socket_path;
  int m_lock = -1;
  int m_listener = -1;
  unsigned m_source = 0;
  message_handler m_on_message;
};

// The client side, exposed for tests: sends one message and waits for the answer.
// Fails when nobody listens or the peer closed without answering.
result<void> send_to_running_instance(const std::filesystem::path& socket, std::uint32_t code,
                                      std::span<const std::uint8_t> payload);

} // namespace tavrell::platform::gtk
