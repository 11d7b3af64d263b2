#pragma once
// One WebSocket connection on /ws: frames in go to the legion, frames out are queued and
// written one at a time. Runs on the network thread.
#include "legion/connection.hpp"
#include "net/connection_gate.hpp"
#include "net/server_context.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>

namespace tavrell {

class websocket_session final : public connection {
public:
  websocket_session(boost::asio::ip::tcp::socket&& socket, server_context& ctx,
                    connection_slot slot);
  ~websocket_session() override;

  void run(boost::beast::http::request<boost::beast::http::string_body> request);
  void send(frame f) override;
  void close(std::uint16_t code, std::string_view reason) override;

private:
  std::shared_ptr<websocket_session> self();
  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void start_close();
  void drop();

  boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
  server_context& m_ctx;
  boost::beast::flat_buffer m_buffer;
  std::deque<frame> m_queue; // front is being written while m_writing
  bool m_writing = false;
  std::optional<boost::beast::websocket::close_reason> m_close;
  bool m_close_started = false;
  bool m_dropped = false;
  bool m_entered = false;
  boost::asio::steady_timer m_auth_timer;
  rate_limiter m_rate;
  connection_slot m_slot;
};

} // namespace tavrell
