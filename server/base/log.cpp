/*
 * Filters messages by a level shared by the whole process and writes them to the standard streams.
 * write does the work for the header's helpers; fail passes network errors to it at debug level
 * once the ordinary ends of a connection are set aside.
 */
#include "base/log.hpp"

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <iostream>
#include <mutex>
#include <string>

namespace tavrell::log {
namespace {

std::atomic<level> g_level{level::info};
// The store's writer thread logs too: whole lines, never interleaved.
std::mutex g_write;

// A timeout counts as an ordinary end too.
bool normal_end(const boost::system::error_code& ec) {
  namespace net = boost::asio;
  return ec == net::error::operation_aborted || ec == net::error::eof ||
         ec == boost::beast::http::error::end_of_stream ||
         ec == boost::beast::websocket::error::closed || ec == boost::beast::error::timeout ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe;
}

} // namespace

void set_level(level l) {
  g_level = l;
}

bool enabled(level l) {
  // Relies on the order of the enumeration: with the level at info (2), warn (1) passes and debug
  // (3) does not.
  return l <= g_level.load();
}

std::optional<level> parse_level(std::string_view name) {
  if (name == "error") return level::error;
  if (name == "warn") return level::warn;
  if (name == "info") return level::info;
  if (name == "debug") return level::debug;
  return std::nullopt;
}

void write(level l, std::string_view text) {
  if (!enabled(l)) return;
  const std::lock_guard lock(g_write);
  auto& out = l == level::info ? std::cout : std::cerr;
  // std::endl flushes, so a program watching the output sees the line at once.
  out << "tavrell-legion-server : " << text << std::endl;
}

void fail(const boost::system::error_code& ec, std::string_view what) {
  if (!ec || normal_end(ec)) return;
  write(level::debug, std::string(what) + " : " + ec.message());
}

} // namespace tavrell::log
