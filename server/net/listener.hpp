#pragma once
// Accepts TCP connections and hands each to an http_session, within the connection caps.
#include "net/connection_gate.hpp"
#include "net/server_context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <utility> // asio's awaitable.hpp uses std::exchange without including it

namespace tavrell {

class listener : public std::enable_shared_from_this<listener> {
public:
  // Throws when the address cannot be bound.
  listener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint,
           server_context& ctx, connection_gate& gate);
  void run();
  void stop();
  boost::asio::ip::tcp::endpoint local_endpoint() const { return m_acceptor.local_endpoint(); }

private:
  void do_accept();
  void pause_accepting();

  boost::asio::io_context& m_ioc;
  boost::asio::ip::tcp::acceptor m_acceptor;
  server_context& m_ctx;
  connection_gate& m_gate;
  boost::asio::steady_timer m_pause;
  std::chrono::milliseconds m_backoff{0};
  throttled_log m_accept_errors;
};

} // namespace tavrell
