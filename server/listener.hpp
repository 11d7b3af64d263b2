#pragma once
// Accepts TCP connections and hands each to an http_session.
#include "server_context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <utility> // asio's awaitable.hpp uses std::exchange without including it

namespace tavrell {

class listener : public std::enable_shared_from_this<listener> {
public:
  // Throws when the address cannot be bound.
  listener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint,
           server_context& ctx);
  void run();
  void stop();
  boost::asio::ip::tcp::endpoint local_endpoint() const { return m_acceptor.local_endpoint(); }

private:
  void do_accept();

  boost::asio::io_context& m_ioc;
  boost::asio::ip::tcp::acceptor m_acceptor;
  server_context& m_ctx;
};

} // namespace tavrell
