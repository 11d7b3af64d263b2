/*
 * Runs one HTTP connection as a loop: do_read() reads a request, on_read() checks it, handle()
 * picks the answer, and on_write() starts the next read or shuts down the sending side. As the
 * next read starts only from on_write(), the parser and response kept in members serve one
 * exchange at a time. The handler of the pending operation keeps the session alive, so a path that
 * starts no further operation ends it. A WebSocket upgrade leaves the loop, taking the socket and
 * the connection slot along.
 */
#include "net/http_session.hpp"

#include "auth/provider.hpp"
#include "base/log.hpp"
#include "discord/sync_status.hpp"
#include "legion/legion.hpp"
#include "net/downloads.hpp"
#include "net/page_set.hpp"
#include "net/websocket_session.hpp"
#include "tavrell_version.h"

#include <boost/beast/websocket.hpp>
#include <date/date.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace tavrell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

// The JSON health answer: the version, and the last roster sync's outcome and time when the
// roster follows Discord (no member's data, no setting's value).
std::string health_json(const sync_status* sync) {
  nlohmann::ordered_json doc = {{"status", "ok"}, {"version", TAVRELL_VERSION_STRING}};
  // Three forms: no lastSync key when the roster does not follow Discord, null while no outcome is
  // recorded, else an object that carries the error text only after a failure.
  if (sync && sync->followed) {
    if (sync->last == sync_status::outcome::none) {
      doc["lastSync"] = nullptr;
    } else {
      nlohmann::ordered_json last = {
          {"outcome", sync->last == sync_status::outcome::ok ? "ok" : "failed"},
          {"at", date::format("%FT%TZ", std::chrono::floor<std::chrono::seconds>(sync->at))}};
      if (sync->last == sync_status::outcome::failed) last["error"] = sync->error;
      doc["lastSync"] = std::move(last);
    }
  }
  return doc.dump() + "\n";
}

} // namespace

http_session::http_session(net::ip::tcp::socket&& socket, server_context& ctx, connection_slot slot)
    : m_stream(std::move(socket)), m_ctx(ctx), m_slot(std::move(slot)) {}

void http_session::run() {
  // Weak, because the session owns the slot: a callback owning the session would close a circle.
  // The session must already be in a shared_ptr, so this cannot move into the constructor.
  m_slot.await_first_request([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->m_stream.close();
  });
  do_read();
}

void http_session::do_read() {
  // A Beast parser takes one message, so each read needs a new one with its limits set again.
  // m_buffer stays, as it may already hold part of the next request.
  m_parser.emplace();
  m_parser->body_limit(k_max_http_body);
  m_parser->header_limit(k_max_http_header);
  // This deadline also covers writing the answer, until the next call here or serve_download()
  // sets another.
  m_stream.expires_after(
      m_first_request ? std::chrono::steady_clock::duration(m_ctx.limits.first_request_timeout)
                      : std::chrono::steady_clock::duration(k_http_timeout));
  http::async_read(m_stream, m_buffer, *m_parser,
                   [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                     self->on_read(ec, bytes);
                   });
}

void http_session::on_read(beast::error_code ec, std::size_t) {
  // The client closed between two requests, a normal end that is not logged. ec is reused to
  // absorb the result of shutdown.
  if (ec == http::error::end_of_stream) {
    m_stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    return;
  }
  // Timeouts and messages over the limits end here too, without an answer.
  if (ec) return log::fail(ec, "http : lecture");
  auto req = m_parser->release();
  m_first_request = false;
  m_slot.first_request();
  if (m_slot.from_proxy()) {
    // Behind the proxy the client is the one it names; the cap per address applies to it.
    std::vector<std::string_view> forwarded;
    for (auto [it, end] = req.equal_range("X-Forwarded-For"); it != end; ++it)
      forwarded.push_back(it->value());
    // Asked for each request, as a proxy may carry several clients over one connection. When no
    // client can be named, the request simply goes on.
    const auto client = m_ctx.gate.forwarded_client(forwarded);
    if (client && !m_slot.forward_to(*client)) {
      m_ctx.gate.log_refusal(*client);
      refuse(req, "Trop de connexions ouvertes depuis ton adresse : réessaie plus tard.\n",
             http::status::service_unavailable);
      return;
    }
  }
  const auto target = std::string_view(req.target().data(), req.target().size());
  // "/ws?a=1" gives "/ws"; without ? or #, npos keeps the whole target. Both views point into req,
  // so they must not be used after its move into handle().
  const auto path = target.substr(0, target.find_first_of("?#"));
  // Two Host fields make the request's authority ambiguous (RFC 9112, 3.2).
  if (req.count(http::field::host) > 1) {
    refuse(req, "Requête invalide : plusieurs en-têtes Host.\n", http::status::bad_request);
    return;
  }
  // Stands before all routing, so pages, sign-in, WebSocket and /healthz alike need an accepted
  // Host.
  if (!m_ctx.access.host_allowed(req[http::field::host])) {
    refuse(req, "Hôte non autorisé : ajoute ce nom à --allowed-hosts.\n");
    return;
  }
  if (beast::websocket::is_upgrade(req)) {
    if (path != "/ws") return; // no other WebSocket endpoint: drop the connection
    // Browsers let a page of one site open a WebSocket to another, so the origin has to be checked
    // by the server.
    if (!m_ctx.access.origin_allowed(req[http::field::origin], req[http::field::host])) {
      refuse(req, "Origine non autorisée : ajoute-la à --allowed-origins.\n");
      return;
    }
    // The slot moves instead of being released, so the connection stays counted. The stream and
    // slot left here must not be used again.
    std::make_shared<websocket_session>(m_stream.release_socket(), m_ctx, std::move(m_slot))
        ->run(req);
    return;
  }
  handle(std::move(req));
}

void http_session::handle(request req) {
  const auto target = std::string(req.target());
  const auto path = std::string_view(target).substr(0, target.find_first_of("?#"));
  const auto method = req.method();
  const bool keep_alive = req.keep_alive();
  const auto version = req.version();

  // Captures by value, because the sign-in reply may run after handle() has returned and req is
  // gone. The body is set before prepare_payload(), which derives Content-Length from it.
  auto make = [keep_alive, version](http::status status, std::string_view type, std::string body) {
    response res{status, version};
    res.set(http::field::content_type, type);
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(keep_alive);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  };

  // Placed before the method test, so these two paths take any method.
  if (path == "/auth/discord" || path == "/auth/discord/callback") {
    auth_request a{std::string(req.method_string()), target, req.body(),
                   std::string(req[http::field::cookie])};
    // self keeps the session alive until the reply comes. The reply's own headers are set last and
    // replace those of the same name from make().
    auto reply = [self = shared_from_this(), make](auth_response r) {
      auto res = make(static_cast<http::status>(r.status), r.content_type, std::move(r.body));
      for (auto& [name, value] : r.headers)
        res.set(name, value);
      self->respond(std::move(res));
    };
    if (path == "/auth/discord") {
      m_ctx.auth.begin(a, client_of(target), std::move(reply));
    } else {
      m_ctx.auth.callback(a, std::move(reply));
    }
    return;
  }

  if (method != http::verb::get && method != http::verb::head) {
    auto res = make(http::status::method_not_allowed, "text/plain; charset=utf-8",
                    "Méthode non permise\n");
    res.set(http::field::allow, "GET, HEAD");
    respond(std::move(res));
    return;
  }

  // The slash in the prefix matters: "/telechargerx" is no download and goes on to the page set.
  if (path == "/telecharger" || path.starts_with("/telecharger/")) {
    serve_download(req, path);
    return;
  }
  if (path == "/healthz") {
    // "ok" stays the plain answer monitors already match; the version rides in a header, and in
    // the body for a caller that asks for JSON.
    const bool json = req[http::field::accept].find("application/json") != std::string_view::npos;
    auto res = json ? make(http::status::ok, "application/json", health_json(m_ctx.sync))
                    : make(http::status::ok, "text/plain; charset=utf-8", "ok\n");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Tavrell-Version", TAVRELL_VERSION_STRING);
    respond(std::move(res));
    return;
  }
  if (path == "/ws") {
    respond(
        make(http::status::upgrade_required, "text/plain; charset=utf-8", "WebSocket attendu\n"));
    return;
  }

  const auto* file = m_ctx.pages.resolve(target);
  if (!file) {
    respond(make(http::status::not_found, "text/plain; charset=utf-8", "Introuvable\n"));
    return;
  }
  auto res = make(http::status::ok, file->content_type,
                  method == http::verb::head ? std::string() : file->body);
  // For HEAD, make() saw an empty body and announced length 0; this puts the file's real size in
  // its place.
  if (method == http::verb::head) res.content_length(file->body.size());
  if (file->html) {
    res.set("Content-Security-Policy", k_content_security_policy);
    res.set(http::field::cache_control, "no-cache");
  } else if (file->immutable) {
    // One year, 365 x 86,400 seconds, without revalidation: fit only for content that does not
    // change under its name.
    res.set(http::field::cache_control, "public, max-age=31536000, immutable");
  }
  respond(std::move(res));
}

void http_session::serve_download(const request& req, std::string_view path) {
  static const download_set none;
  // Without a configured set the empty one stands in: the page says the files are missing and each
  // name gives 404.
  const auto& set = m_ctx.downloads ? *m_ctx.downloads : none;
  const bool head = req.method() == http::verb::head;
  if (path == "/telecharger" || path == "/telecharger/") {
    response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set("Content-Security-Policy", download_page_policy());
    res.set(http::field::cache_control, "no-cache");
    // The page depends on the User-Agent, so a shared cache must not give one system's page to
    // another.
    res.set(http::field::vary, "User-Agent");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    res.body() = download_page(set, system_of(req[http::field::user_agent]));
    res.prepare_payload();
    // Cleared after prepare_payload(), so HEAD still announces the full page's length.
    if (head) res.body().clear();
    respond(std::move(res));
    return;
  }
  // Only names listed at start are found: nothing in the path reaches the file system.
  const auto* file = set.find(path.substr(std::string_view("/telecharger/").size()));
  if (!file) {
    response res{http::status::not_found, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    res.body() = "Introuvable\n";
    res.prepare_payload();
    respond(std::move(res));
    return;
  }
  // Revalidated on each use (a rebuild keeps the file's name), answered 304 while unchanged.
  const auto cached = std::string_view(req[http::field::if_none_match]);
  // A substring search also finds the tag within a list or behind a W/ mark; its quotes rule out a
  // partial match.
  if (!cached.empty() && cached.find(file->etag) != std::string_view::npos) {
    response res{http::status::not_modified, req.version()};
    res.set(http::field::etag, file->etag);
    res.set(http::field::cache_control, "no-cache");
    res.keep_alive(req.keep_alive());
    respond(std::move(res));
    return;
  }
  file_response res{http::status::ok, req.version()};
  res.set(http::field::content_type, file->content_type);
  // Names are of our own build's form ([A-Za-z0-9._+~-]): nothing to quote in them.
  res.set(http::field::content_disposition, "attachment; filename=\"" + file->name + "\"");
  res.set(http::field::cache_control, "no-cache");
  res.set(http::field::etag, file->etag);
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  if (!head) res.body() = {file->body.data(), file->body.size()};
  // Set by hand so that HEAD, whose body stays empty, announces the file's size too.
  res.content_length(file->body.size());
  // Replaces the deadline from do_read(), which would otherwise keep running during the transfer.
  m_stream.expires_after(k_download_timeout);
  respond_file(std::move(res));
}

void http_session::respond_file(file_response res) {
  // async_write refers to the message until it completes, so a member holds it until on_write().
  m_file_response = std::make_shared<file_response>(std::move(res));
  const bool keep_alive = m_file_response->keep_alive();
  http::async_write(
      m_stream, *m_file_response,
      [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t bytes) {
        self->on_write(keep_alive, ec, bytes);
      });
}

void http_session::refuse(const request& req, std::string_view text, http::status status) {
  response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  // Makes on_write() stop after this answer, even if the client asked to keep the connection.
  res.keep_alive(false);
  res.body() = std::string(text);
  res.prepare_payload();
  respond(std::move(res));
}

void http_session::respond(response res) {
  m_response = std::make_shared<response>(std::move(res));
  const bool keep_alive = m_response->keep_alive();
  http::async_write(
      m_stream, *m_response,
      [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t bytes) {
        self->on_write(keep_alive, ec, bytes);
      });
}

void http_session::on_write(bool keep_alive, beast::error_code ec, std::size_t) {
  // Freed only now that the write is over; keep_alive was read beforehand and arrives as a
  // parameter.
  m_response.reset();
  m_file_response.reset();
  if (ec) return log::fail(ec, "http : écriture");
  if (!keep_alive) {
    m_stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    return;
  }
  do_read();
}

} // namespace tavrell
