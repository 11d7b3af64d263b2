/*
 * Runs one accept at a time: each completion hands the socket and its slot to a new http_session,
 * or closes it when the gate gives none, then accepts again. When resources run out, a timer
 * delays the next accept. The handlers hold shared pointers, so the listener must be owned by one
 * before run; after stop, neither handler starts anything new and the listener can go.
 */
#include "net/listener.hpp"

#include "base/log.hpp"
#include "net/http_session.hpp"

#include <algorithm>

namespace tavrell {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// Out of descriptors or kernel memory, accepting again at once only spins: wait, doubling
// the wait while it lasts. Connections that close meanwhile free what the next accept needs.
constexpr std::chrono::milliseconds k_accept_backoff_first{50};
constexpr std::chrono::milliseconds k_accept_backoff_max{1000};
constexpr std::chrono::seconds k_log_interval{10};

// no_descriptors is this process's limit; ENFILE is the whole system's, compared as a raw code
// because Asio has no name for it.
bool out_of_resources(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory ||
         ec == boost::system::error_code(ENFILE, boost::system::system_category());
}
} // namespace

listener::listener(net::io_context& ioc, const tcp::endpoint& endpoint, server_context& ctx,
                   connection_gate& gate)
    : m_ioc(ioc), m_acceptor(ioc), m_ctx(ctx), m_gate(gate), m_pause(ioc),
      m_accept_errors(k_log_interval) {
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
  m_pause.cancel();
}

void listener::do_accept() {
  m_acceptor.async_accept(
      m_ioc, [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        // An accept may have succeeded just before stop closed the acceptor; the open check
        // catches that, and the socket closes as it goes out of scope.
        if (ec == net::error::operation_aborted || !self->m_acceptor.is_open()) return;
        if (ec) {
          self->m_accept_errors.write("accept : " + ec.message());
          if (out_of_resources(ec)) {
            self->pause_accepting();
            return;
          }
          self->do_accept();
          return;
        }
        self->m_backoff = std::chrono::milliseconds(0);
        const auto peer = socket.remote_endpoint(ec);
        auto slot = ec ? std::nullopt : self->m_gate.admit(peer.address());
        if (!slot) {
          // Closed at once: the peer sees the connection end, and the descriptor is free again.
          if (!ec) self->m_gate.log_refusal(peer.address());
          socket.close(ec);
          self->do_accept();
          return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        socket.set_option(net::socket_base::send_buffer_size(k_socket_send_buffer), ec);
        std::make_shared<http_session>(std::move(socket), self->m_ctx, std::move(*slot))->run();
        self->do_accept();
      });
}

void listener::pause_accepting() {
  // Gives 50, 100, 200, 400, 800, then 1000 ms while resources stay short; one successful accept
  // sets it back to 0, so the next shortage starts at 50.
  m_backoff = m_backoff.count() == 0 ? k_accept_backoff_first
                                     : std::min(m_backoff * 2, k_accept_backoff_max);
  m_pause.expires_after(m_backoff);
  m_pause.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || !self->m_acceptor.is_open()) return;
    self->do_accept();
  });
}

} // namespace tavrell
