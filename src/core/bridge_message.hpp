#pragma once
// The bridge's wire format between a page and the host.
//   page → host: {"id":N,"cmd":"name","args":{…}} (a call) or {"emit":"event","payload":…}
//   host → page: window.__TAVRELL__.__reply({"id":N,"ok":…} | {"id":N,"err":"text"})
//                window.__TAVRELL__.__dispatch("event", payload)
#include "core/result.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace tavrell::bridge {

using json = nlohmann::json;

inline constexpr std::size_t max_message_bytes = 1 << 20; // a page's message, as text
inline constexpr int max_nesting = 64;                    // arrays/objects within each other
inline constexpr std::int64_t max_call_id = (std::int64_t{1} << 53) - 1; // exact in JS

struct call {
  std::int64_t id = 0;
  std::string cmd;
  json args = json::object();
};

// Its implicit constructor reaches json's null constructor, noexcept and never throwing, which
// the check cannot see through (nlohmann marks its own declaration the same way).
struct emit { // NOLINT(bugprone-exception-escape)
  std::string event;
  json payload;
};

using message = std::variant<call, emit>;

result<message> parse_message(std::string_view text);

// Scripts that deliver host → page messages; safe to evaluate (pure JSON literals inside).
std::string reply_script(std::int64_t id, const json& ok);
std::string error_reply_script(std::int64_t id, std::string_view error_text);
std::string event_script(std::string_view event, const json& payload);

} // namespace tavrell::bridge
