#pragma once
// The server's log, in French like everything an operator reads: one line per event,
// prefixed with the program's name. Start-up, reloads and shutdown (info) go to standard
// output, where scripts and the service manager watch for "à l'écoute"; the rest to standard
// error. Levels below the one set (info unless --log-level says otherwise) are dropped.
#include <boost/system/error_code.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrell::log {

enum class level { error, warn, info, debug };

void set_level(level l);
bool enabled(level l);
// "error", "warn", "info" or "debug"; nothing for anything else.
std::optional<level> parse_level(std::string_view name);

void write(level l, std::string_view text);
inline void error(std::string_view text) {
  write(level::error, text);
}
inline void warn(std::string_view text) {
  write(level::warn, text);
}
inline void info(std::string_view text) {
  write(level::info, text);
}
inline void debug(std::string_view text) {
  write(level::debug, text);
}

// A network operation that ended with an error, as "what : message". Ends that are part of
// a connection's normal life (closed by the peer, cancelled on shutdown) are not failures
// and write nothing.
void fail(const boost::system::error_code& ec, std::string_view what);

// The completion handler of a coroutine spawned to run on its own: the exception that ended
// it is written as an error after `prefix`.
inline auto coroutine_end(std::string prefix) {
  return [prefix = std::move(prefix)](const std::exception_ptr& e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      error(prefix + x.what());
    }
  };
}

} // namespace tavrell::log
