#include "net/websocket_session.hpp"

#include "base/log.hpp"
#include "legion/legion.hpp"

namespace tavrell {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

websocket_session::websocket_session(net::ip::tcp::socket&& socket, server_context& ctx,
                                     connection_slot slot)
    : m_ws(std::move(socket)), m_ctx(ctx), m_auth_timer(m_ws.get_executor()),
      m_rate(ctx.limits.message_rate, ctx.limits.message_burst), m_slot(std::move(slot)) {}

// Leaving the legion happens when the read loop ends, which it always does while the server
// runs; a session destroyed with a stopped io_context at shutdown must not touch the legion.
websocket_session::~websocket_session() = default;

std::shared_ptr<websocket_session> websocket_session::self() {
  return std::static_pointer_cast<websocket_session>(shared_from_this());
}

void websocket_session::run(beast::http::request<beast::http::string_body> request) {
  beast::get_lowest_layer(m_ws).expires_never();
  // A peer that has gone silent (asleep, off the network) is pinged after half the idle time
  // and dropped if nothing, not even the pong, comes back; a close handshake gets a bounded
  // time.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = m_ctx.limits.ws_idle_timeout;
  timeouts.keep_alive_pings = true;
  m_ws.set_option(timeouts);
  m_ws.read_message_max(m_ctx.limits.max_frame_bytes);
  m_ws.auto_fragment(false);
  m_ws.async_accept(request, [self = self()](beast::error_code ec) { self->on_accept(ec); });
}

void websocket_session::on_accept(beast::error_code ec) {
  if (ec) return log::fail(ec, "websocket : accord");
  m_ctx.room.enter(*this);
  m_entered = true;
  m_auth_timer.expires_after(m_ctx.limits.auth_timeout);
  m_auth_timer.async_wait(
      [weak = std::weak_ptr<connection>(shared_from_this())](beast::error_code ec) {
        if (ec) return;
        auto c = weak.lock();
        if (!c || c->m_state == state::ready || c->m_state == state::ended) return;
        c->m_state = state::ended;
        c->close(k_close_policy, "authentification trop lente");
      });
  do_read();
}

void websocket_session::do_read() {
  m_ws.async_read(m_buffer, [self = self()](beast::error_code ec, std::size_t bytes) {
    self->on_read(ec, bytes);
  });
}

void websocket_session::on_read(beast::error_code ec, std::size_t) {
  if (ec) {
    // Closed, dropped, too big (Beast has sent 1009), or the peer vanished.
    log::fail(ec, "websocket : lecture");
    m_auth_timer.cancel();
    if (m_entered) m_ctx.room.leave(*this);
    m_entered = false;
    return;
  }
  if (!m_close && !m_dropped) {
    if (!m_rate.allow()) {
      close(k_close_try_later, "trop de messages");
    } else if (m_ws.got_text()) {
      const auto data = m_buffer.cdata();
      m_ctx.room.receive(shared_from_this(),
                         std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
  }
  m_buffer.consume(m_buffer.size());
  do_read();
}

void websocket_session::send(frame f) {
  if (m_close || m_dropped) return;
  if (m_queue.size() >= m_ctx.limits.max_send_queue) {
    drop();
    return;
  }
  m_queue.push_back(std::move(f));
  if (!m_writing) do_write();
}

void websocket_session::do_write() {
  m_writing = true;
  m_ws.text(true);
  m_ws.async_write(
      net::buffer(*m_queue.front()),
      [self = self()](beast::error_code ec, std::size_t bytes) { self->on_write(ec, bytes); });
}

void websocket_session::on_write(beast::error_code ec, std::size_t) {
  m_writing = false;
  if (ec || m_dropped) {
    log::fail(ec, "websocket : écriture");
    m_queue.clear();
    return;
  }
  m_queue.pop_front();
  if (!m_queue.empty()) {
    do_write();
  } else if (m_close) {
    start_close();
  }
}

void websocket_session::close(std::uint16_t code, std::string_view reason) {
  if (m_close || m_dropped) return;
  websocket::close_reason why;
  why.code = code;
  why.reason = reason.substr(0, why.reason.max_size());
  m_close = why;
  if (!m_writing) start_close();
}

void websocket_session::start_close() {
  if (m_close_started) return;
  m_close_started = true;
  m_ws.async_close(*m_close, [self = self()](beast::error_code) {});
}

void websocket_session::drop() {
  // A reader this far behind has stopped reading: cut the socket instead of waiting for it.
  m_dropped = true;
  m_queue.clear();
  beast::error_code ec;
  beast::get_lowest_layer(m_ws).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(m_ws).socket().close(ec);
  // The pending read now fails and leaves the legion; not here, as this may run inside a
  // broadcast over the legion's connections.
}

} // namespace tavrell
