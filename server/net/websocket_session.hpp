#pragma once
// One WebSocket connection on /ws: frames in go to the legion; frames out join the
// connection's send queue, which writes them as they are, several per system call. Runs on
// the network thread.
#include "legion/connection.hpp"
#include "net/connection_gate.hpp"
#include "net/frame_stream.hpp"
#include "net/server_context.hpp"

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>

namespace tavrell {

class websocket_session final : public connection {
public:
  websocket_session(boost::asio::ip::tcp::socket&& socket, server_context& ctx,
                    connection_slot slot);
  ~websocket_session() override;

  // Accepts the upgrade; `request` is read only here (the answer is built before this returns).
  void run(const boost::beast::http::request<boost::beast::http::string_body>& request);
  void send(frame f) override;
  void close(std::uint16_t code, std::string_view reason) override;

private:
  std::shared_ptr<websocket_session> self();
  send_queue& out() { return m_ws.next_layer().queue(); }
  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void drop();

  // Permessage-deflate is never offered: frames are written as they were encoded.
  boost::beast::websocket::stream<frame_stream, false> m_ws;
  server_context& m_ctx;
  // A message is read in pieces of this size; one that does not fit in one piece is gathered
  // in m_message. An idle connection thus holds no read buffer of its own on the heap.
  std::array<char, 128> m_piece;
  std::string m_message;
  std::optional<boost::beast::websocket::close_reason> m_close;
  bool m_dropped = false;
  bool m_entered = false;
  boost::asio::steady_timer m_auth_timer;
  rate_limiter m_rate;
  connection_slot m_slot;
};

} // namespace tavrell
