#pragma once
// One HTTP connection: the page set, /healthz, the sign-in routes, the members' downloads, and
// the upgrade to a WebSocket on /ws.
#include "net/connection_gate.hpp"
#include "net/server_context.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

namespace tavrell {

class http_session : public std::enable_shared_from_this<http_session> {
public:
  http_session(boost::asio::ip::tcp::socket&& socket, server_context& ctx, connection_slot slot);
  void run();

private:
  using request = boost::beast::http::request<boost::beast::http::string_body>;
  using response = boost::beast::http::response<boost::beast::http::string_body>;
  // A download's bytes stay in the download set for the server's life: sent from there.
  using file_response = boost::beast::http::response<boost::beast::http::span_body<const char>>;

  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void handle(request req);
  void refuse(const request& req, std::string_view text,
              boost::beast::http::status status = boost::beast::http::status::forbidden);
  void respond(response res);
  void serve_download(const request& req, std::string_view path);
  void respond_file(file_response res);
  void on_write(bool keep_alive, boost::beast::error_code ec, std::size_t bytes);

  boost::beast::tcp_stream m_stream;
  server_context& m_ctx;
  boost::beast::flat_buffer m_buffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
  std::shared_ptr<response> m_response;
  std::shared_ptr<file_response> m_file_response;
  connection_slot m_slot;
  bool m_first_request = true;
};

} // namespace tavrell
