#pragma once
// A small HTTP client for the Discord API, on the server's own io_context (coroutines, so a
// slow Discord never blocks the WebSocket traffic). The base URL's scheme decides the
// transport: https is TLS with the system's trust store and host-name checking, http is
// plain TCP (the fake Discord of the tests, on loopback).
//
// Rate limits: a 429 is waited out for its `retry_after` (global or per route) and the
// request sent again; a response that says its bucket is spent (X-RateLimit-Remaining: 0)
// holds back the next request on that route until X-RateLimit-Reset-After has passed.
#include "base/asio_awaitable.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavrell {

struct base_url {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path; // without a trailing "/"
};
// Parses "http[s]://host[:port][/path]"; nothing when it is not such a URL.
std::optional<base_url> parse_base_url(std::string_view url);

struct api_request {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string target;        // path and query after the base, starting with "/"
  std::string authorization; // the Authorization header, or empty
  std::string content_type;
  std::string body;
};

struct api_response {
  unsigned status = 0; // 0: no answer (connection, TLS or time-out failure)
  std::string body;
  std::string failure; // what went wrong when status is 0
};

// How long a 429 or a spent bucket asks to wait, in seconds, from the response's headers
// and body; nothing when it does not say.
struct rate_advice {
  std::optional<double> retry_after; // 429: from the body's retry_after, else Retry-After
  bool global = false;
  std::optional<double> reset_after; // when X-RateLimit-Remaining is 0
};
rate_advice read_rate_advice(unsigned status, const std::map<std::string, std::string>& headers,
                             std::string_view body);

class discord_http {
public:
  // Waits longer than `max_wait` are not made: the response (a 429) is returned instead.
  discord_http(boost::asio::any_io_executor ex, base_url base);

  boost::asio::awaitable<api_response> send(api_request request,
                                            std::chrono::milliseconds max_wait);

private:
  using clock = std::chrono::steady_clock;
  boost::asio::awaitable<api_response> once(const api_request& request,
                                            std::map<std::string, std::string>& headers);
  boost::asio::awaitable<bool> hold_back(const std::string& route,
                                         std::chrono::milliseconds max_wait);

  boost::asio::any_io_executor m_ex;
  base_url m_base;
  std::shared_ptr<boost::asio::ssl::context> m_tls;
  clock::time_point m_global_until{};
  std::map<std::string, clock::time_point> m_route_until;
};

// Percent-encoding for a query or form value (unreserved characters kept).
std::string url_encode(std::string_view text);

} // namespace tavrell
