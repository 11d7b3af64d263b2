/*
 * Sends requests to Discord over a new connection per attempt and obeys the rate limits it
 * announces. `send` first waits in `hold_back` for the global and route deadlines, then `once`
 * connects and hands its stream to `exchange`, which writes the request and reads the answer with
 * its headers. `read_rate_advice` turns that answer into delays, which `send` stores as deadlines
 * in m_global_until and m_route_until, so later calls on the same object honour them too. Network
 * errors come back as a response with status 0 rather than as exceptions.
 */
#include "discord/discord_http.hpp"

#include "base/limits.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

namespace tavrell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Unparsable or negative text gives nothing. from_chars accepts "inf" and "nan", so the isfinite
// test is what keeps them out of the deadline arithmetic.
std::optional<double> seconds_of(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// Folds ASCII letters only, whatever the locale. `exchange` stores header names through it, which
// is why read_rate_advice can look them up in lower case.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Rounds up so that a wait is not cut short: 0.5 s gives 500 + 50 = 550 ms, and 0.0001 s gives 1 +
// 50 = 51 ms.
std::chrono::milliseconds millis(double seconds) {
  // A small margin: Discord rounds its figures and clocks differ by a few milliseconds.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)) + 50);
}

// `stream` carries the HTTP bytes and `transport` is the TCP layer that owns the time-out. Over
// plain TCP the caller passes the same object twice; over TLS, transport is the lowest layer
// beneath stream.
template <class Stream>
net::awaitable<api_response> exchange(Stream& stream, beast::tcp_stream& transport,
                                      const base_url& base, const api_request& request,
                                      std::map<std::string, std::string>& headers) {
  http::request<http::string_body> req{request.method, base.path + request.target, 11};
  const bool default_port = (base.tls && base.port == "443") || (!base.tls && base.port == "80");
  req.set(http::field::host, default_port ? base.host : base.host + ":" + base.port);
  req.set(http::field::user_agent, "DiscordBot (tavrell-legion-server, 0.1)");
  req.set(http::field::accept, "application/json");
  if (!request.authorization.empty()) req.set(http::field::authorization, request.authorization);
  if (!request.content_type.empty()) req.set(http::field::content_type, request.content_type);
  req.body() = request.body;
  // A connection serves one request, so the server is told to close it. prepare_payload derives
  // Content-Length from the body and must therefore come after the body is assigned.
  req.keep_alive(false);
  req.prepare_payload();

  // One deadline covers both the write and the read; when it passes, the pending operation throws
  // and `once` reports status 0.
  transport.expires_after(k_discord_request_timeout);
  co_await http::async_write(stream, req, net::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A longer body makes the read throw, so callers get status 0 rather than a truncated body.
  parser.body_limit(k_discord_max_response_body);
  co_await http::async_read(stream, buffer, parser, net::use_awaitable);
  auto res = parser.release();
  api_response out;
  out.status = res.result_int();
  out.body = std::move(res.body());
  // Filled only once the whole answer has been read. A header sent twice keeps its last value.
  for (const auto& field : res)
    headers[lower(field.name_string())] = std::string(field.value());
  co_return out;
}

} // namespace

std::optional<base_url> parse_base_url(std::string_view url) {
  base_url out;
  if (url.substr(0, 8) == "https://") {
    out.tls = true;
    url.remove_prefix(8);
  } else if (url.substr(0, 7) == "http://") {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto slash = url.find('/');
  auto authority = url.substr(0, slash);
  auto path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  if (authority.empty() || authority.find_first_of("@?#") != std::string_view::npos) {
    return std::nullopt;
  }
  // request.target is appended to this path, so a query or fragment here would land in the middle
  // of the final target.
  if (path.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  // An IPv6 literal keeps its brackets out of the host name used for resolving and SNI.
  std::string_view host = authority, port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const auto rest = authority.substr(close + 1);
    // Only ":port" may follow the bracket: "[::1]:8080" gives host "::1" and port "8080", while
    // "[::1]x" is refused.
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  // An empty port, as in "host:", falls through to the scheme's default. Otherwise the whole text
  // must be a number from 1 to 65535, so "80x", "0" and "70000" are refused.
  if (!port.empty()) {
    unsigned n = 0;
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc() || ptr != port.data() + port.size() || n == 0 || n > 65535) {
      return std::nullopt;
    }
  }
  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  // Targets start with "/", so "/api/" followed by "/guilds" would double the slash. A lone "/"
  // becomes an empty path.
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  out.path = std::string(path);
  return out;
}

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9" and a space "%20". The unsigned char keeps
// `c >> 4` within 0 to 15 for bytes above 127.
std::string url_encode(std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(k_hex[c >> 4]);
      out.push_back(k_hex[c & 15]);
    }
  }
  return out;
}

rate_advice read_rate_advice(unsigned status, const std::map<std::string, std::string>& headers,
                             std::string_view body) {
  rate_advice advice;
  const auto header = [&](const char* name) -> std::optional<std::string_view> {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  if (status == 429) {
    // With exceptions off, a body that is not JSON yields a discarded value, which is no object;
    // the headers are then the only source.
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_object()) {
      if (const auto it = doc.find("retry_after"); it != doc.end() && it->is_number()) {
        const double v = it->get<double>();
        if (std::isfinite(v) && v >= 0) advice.retry_after = v;
      }
      if (const auto it = doc.find("global"); it != doc.end() && it->is_boolean()) {
        advice.global = it->get<bool>();
      }
    }
    if (!advice.retry_after) {
      if (auto h = header("retry-after")) advice.retry_after = seconds_of(*h);
    }
    if (auto h = header("x-ratelimit-global"); h && lower(*h) == "true") advice.global = true;
  }
  // A missing or unreadable count is an empty optional, which does not equal 0.0, so only an
  // explicit zero holds the route back.
  if (auto remaining = header("x-ratelimit-remaining");
      remaining && seconds_of(*remaining) == 0.0) {
    if (auto h = header("x-ratelimit-reset-after")) advice.reset_after = seconds_of(*h);
  }
  return advice;
}

// The TLS context is built once and shared by the connections. It stays null for an http base, so
// `once` must test m_base.tls before dereferencing it.
discord_http::discord_http(net::any_io_executor ex, base_url base)
    : m_ex(std::move(ex)), m_base(std::move(base)) {
  if (m_base.tls) {
    m_tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
    m_tls->set_default_verify_paths();
    m_tls->set_verify_mode(net::ssl::verify_peer);
    m_tls->set_options(net::ssl::context::no_sslv2 | net::ssl::context::no_sslv3 |
                       net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
  }
}

// True when the request may go out now, false when the wait would exceed `max_wait` or the timer
// fails. The later of the global and route deadlines counts.
net::awaitable<bool> discord_http::hold_back(const std::string& route,
                                             std::chrono::milliseconds max_wait) {
  // The deadlines are read again after a wait, because another request may have pushed them back
  // while this coroutine slept. `max_wait` bounds each wait, not their sum.
  for (;;) {
    auto until = m_global_until;
    if (auto it = m_route_until.find(route); it != m_route_until.end()) {
      until = std::max(until, it->second);
    }
    const auto now = clock::now();
    if (until <= now) co_return true;
    if (until - now > max_wait) co_return false;
    net::steady_timer timer(m_ex);
    timer.expires_at(until);
    boost::system::error_code ec;
    co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return false;
  }
}

// Returns the last answer received, which may still be a 429 after k_discord_max_attempts tries.
// The query is cut from the route key, so "/members?after=0" and "/members?after=9" share one
// deadline.
net::awaitable<api_response> discord_http::send(api_request request,
                                                std::chrono::milliseconds max_wait) {
  // Discord's buckets are per route and, for user calls, per user: the route key carries a
  // digest of the credentials, not the credentials themselves.
  const auto route = std::string(http::to_string(request.method)) + ' ' +
                     request.target.substr(0, request.target.find('?')) + ' ' +
                     std::to_string(std::hash<std::string>{}(request.authorization));
  api_response last;
  for (int attempt = 0; attempt < k_discord_max_attempts; ++attempt) {
    if (!co_await hold_back(route, max_wait)) {
      // On the first attempt nothing has been received yet, so a failure text is supplied; on
      // later ones `last` is the 429 that caused the wait.
      if (last.status == 0 && last.failure.empty())
        last.failure = "attente trop longue sous la limite de débit de Discord";
      co_return last;
    }
    // Fresh for each attempt, so that the headers of an earlier 429 cannot influence the reading
    // of the next answer.
    std::map<std::string, std::string> headers;
    last = co_await once(request, headers);
    // Without an answer there is no advice to read, and the request is not repeated.
    if (last.status == 0) co_return last;
    const auto advice = read_rate_advice(last.status, headers, last.body);
    const auto now = clock::now();
    // Routes carry a user's digest, so spent ones are let go rather than kept for ever.
    if (m_route_until.size() > 256) {
      std::erase_if(m_route_until, [now](const auto& r) { return r.second <= now; });
    }
    // Stored for successful answers too: the caller gets this one at once, and it is the next
    // request on the route that waits.
    if (advice.reset_after) m_route_until[route] = now + millis(*advice.reset_after);
    if (last.status != 429) co_return last;
    // A 429 that names no delay is waited out for one second, 1050 ms with the margin.
    const double wait = advice.retry_after.value_or(1.0);
    if (millis(wait) > max_wait) co_return last;
    if (advice.global) {
      m_global_until = std::max(m_global_until, now + millis(wait));
    } else {
      // The deadline only moves later, so a longer reset_after stored just above survives a
      // shorter retry_after. A route seen for the first time starts from the clock's epoch.
      m_route_until[route] = std::max(m_route_until[route], now + millis(wait));
    }
  }
  co_return last;
}

// Makes one attempt without any rate-limit logic. Both reference parameters must outlive the
// coroutine, which holds because `send` awaits it with its own locals.
net::awaitable<api_response> discord_http::once(const api_request& request,
                                                std::map<std::string, std::string>& headers) {
  api_response failed;
  try {
    tcp::resolver resolver(m_ex);
    const auto endpoints =
        co_await resolver.async_resolve(m_base.host, m_base.port, net::use_awaitable);
    if (!m_base.tls) {
      beast::tcp_stream stream(m_ex);
      stream.expires_after(k_discord_request_timeout);
      co_await stream.async_connect(endpoints, net::use_awaitable);
      auto out = co_await exchange(stream, stream, m_base, request, headers);
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return out;
    }
    beast::ssl_stream<beast::tcp_stream> stream(m_ex, *m_tls);
    // SNI, and the certificate must name the host.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), m_base.host.c_str())) {
      failed.failure = "TLS : impossible de donner le nom du serveur";
      co_return failed;
    }
    // Must be set before the handshake, during which the certificate is checked.
    stream.set_verify_callback(net::ssl::host_name_verification(m_base.host));
    auto& transport = beast::get_lowest_layer(stream);
    // One deadline covers connecting and the handshake together; `exchange` then starts a new one.
    transport.expires_after(k_discord_request_timeout);
    co_await transport.async_connect(endpoints, net::use_awaitable);
    co_await stream.async_handshake(net::ssl::stream_base::client, net::use_awaitable);
    auto out = co_await exchange(stream, transport, m_base, request, headers);
    // The peer often just drops the connection after a Connection: close answer; the
    // answer is complete whatever the shutdown says.
    transport.expires_after(std::chrono::seconds(2));
    boost::system::error_code ignored;
    co_await stream.async_shutdown(net::redirect_error(net::use_awaitable, ignored));
    co_return out;
  } catch (const boost::system::system_error& e) {
    // Resolver, connection, TLS and time-out errors arrive here, and status stays 0.
    failed.failure = e.code().message();
  } catch (const std::exception& e) {
    failed.failure = e.what();
  }
  co_return failed;
}

} // namespace tavrell
