#include "net/websocket_session.hpp"

#include "base/log.hpp"
#include "legion/legion.hpp"

namespace tavrell {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

websocket_session::websocket_session(net::ip::tcp::socket&& socket, server_context& ctx,
                                     connection_slot slot)
    : m_ws(std::make_shared<send_queue>(std::move(socket), ctx.sends)), m_ctx(ctx),
      m_auth_timer(m_ws.get_executor()), m_rate(ctx.limits.message_rate, ctx.limits.message_burst),
      m_slot(std::move(slot)) {}

// Leaving the legion happens when the read loop ends, which it always does while the server
// runs; a session destroyed with a stopped io_context at shutdown must not touch the legion.
websocket_session::~websocket_session() = default;

std::shared_ptr<websocket_session> websocket_session::self() {
  return std::static_pointer_cast<websocket_session>(shared_from_this());
}

void websocket_session::run(const beast::http::request<beast::http::string_body>& request) {
  // A peer that has gone silent (asleep, off the network) is pinged after half the idle time
  // and dropped if nothing, not even the pong, comes back; a close handshake gets a bounded
  // time.
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = m_ctx.limits.ws_idle_timeout;
  timeouts.keep_alive_pings = true;
  m_ws.set_option(timeouts);
  m_ws.read_message_max(m_ctx.limits.max_frame_bytes);
  m_ws.async_accept(request, [self = self()](beast::error_code ec) { self->on_accept(ec); });
}

void websocket_session::on_accept(beast::error_code ec) {
  if (ec) return log::fail(ec, "websocket : accord");
  out().frames_follow();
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
  m_ws.async_read_some(
      net::buffer(m_piece),
      [self = self()](beast::error_code ec, std::size_t bytes) { self->on_read(ec, bytes); });
}

void websocket_session::on_read(beast::error_code ec, std::size_t bytes) {
  if (ec) {
    // Closed, dropped, too big (Beast has sent 1009), or the peer vanished.
    log::fail(ec, "websocket : lecture");
    m_auth_timer.cancel();
    if (m_entered) m_ctx.room.leave(*this);
    m_entered = false;
    return;
  }
  const bool whole = m_ws.is_message_done();
  std::string_view text(m_piece.data(), bytes);
  if (!whole || !m_message.empty()) {
    m_message.append(text);
    if (!whole) {
      do_read();
      return;
    }
    text = m_message;
  }
  if (!m_close && !m_dropped) {
    if (!m_rate.allow()) {
      close(k_close_try_later, "trop de messages");
    } else if (m_ws.got_text()) {
      m_ctx.room.receive(shared_from_this(), text);
    }
  }
  if (m_message.capacity() > 0) std::string().swap(m_message);
  do_read();
}

void websocket_session::send(frame f) {
  if (m_close || m_dropped) return;
  if (out().size() >= m_ctx.limits.max_send_queue) {
    drop();
    return;
  }
  out().push(std::move(f));
}

void websocket_session::close(std::uint16_t code, std::string_view reason) {
  if (m_close || m_dropped) return;
  websocket::close_reason why;
  why.code = code;
  why.reason = reason.substr(0, why.reason.max_size());
  m_close = why;
  // The close frame joins the send queue behind what is already there.
  m_ws.async_close(*m_close, [self = self()](beast::error_code) {});
}

void websocket_session::drop() {
  // A reader this far behind has stopped reading: cut the socket instead of waiting for it.
  m_dropped = true;
  out().close();
  // The pending read now fails and leaves the legion; not here, as this may run inside a
  // broadcast over the legion's connections.
}

} // namespace tavrell
