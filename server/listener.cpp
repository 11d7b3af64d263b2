#include "listener.hpp"

#include "http_session.hpp"

#include <iostream>

namespace tavrell {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// A fixed kernel send buffer per connection (the kernel doubles it): ample for the largest
// hello, and it keeps a stalled reader's backlog in our bounded queue, where it is noticed,
// instead of megabytes of auto-tuned kernel memory.
constexpr int k_socket_send_buffer = 64 * 1024;
} // namespace

listener::listener(net::io_context& ioc, const tcp::endpoint& endpoint, server_context& ctx)
    : m_ioc(ioc), m_acceptor(ioc), m_ctx(ctx) {
  m_acceptor.open(endpoint.protocol());
  m_acceptor.set_option(net::socket_base::reuse_address(true));
  m_acceptor.bind(endpoint);
  m_acceptor.listen(net::socket_base::max_listen_connections);
}

void listener::run() {
  do_accept();
}

void listener::stop() {
  boost::system::error_code ec;
  m_acceptor.close(ec);
}

void listener::do_accept() {
  m_acceptor.async_accept(
      m_ioc, [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !self->m_acceptor.is_open()) return;
        if (!ec) {
          socket.set_option(tcp::no_delay(true), ec);
          socket.set_option(net::socket_base::send_buffer_size(k_socket_send_buffer), ec);
          std::make_shared<http_session>(std::move(socket), self->m_ctx)->run();
        } else {
          std::cerr << "accept: " << ec.message() << '\n';
        }
        self->do_accept();
      });
}

} // namespace tavrell
