/*
 * Converts between the text exchanged with pages and typed messages. Incoming text passes a size
 * check and a nesting check before it is parsed, then becomes either an emit or a call. In the
 * other direction, replies and events become JavaScript calls whose arguments are written as JSON
 * literals.
 */
#include "core/bridge_message.hpp"

#include "core/utf8.hpp"

namespace tavrell::bridge {
namespace {

// Deeply nested input would make serialization recurse without bound: refuse it up front.
bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string. Brackets inside strings do not
      // count: {"a":"[["} has depth 1.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_nesting) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// ensure_ascii keeps U+2028/U+2029 and anything else unusual out of the evaluated script;
// replace turns invalid UTF-8 in strings into U+FFFD instead of throwing.
std::string literal(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

} // namespace

result<message> parse_message(std::string_view text) {
  if (text.size() > max_message_bytes) return fail("pont : message trop long");
  if (!nesting_within_limit(text)) return fail("pont : message trop imbriqué");
  // With exceptions turned off, bad JSON yields a discarded value, tested on the next line.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("pont : message illisible");

  // Tested before id, so a message holding both is taken as an event.
  if (auto event = doc.find("emit"); event != doc.end()) {
    if (!event->is_string()) return fail("pont : le nom d'événement doit être un texte");
    emit e;
    e.event = event->get<std::string>();
    if (auto payload = doc.find("payload"); payload != doc.end()) e.payload = *payload;
    return message{std::move(e)};
  }

  auto id = doc.find("id");
  if (id == doc.end() || !id->is_number_integer()) return fail("pont : appel sans id");
  // A huge unsigned id could turn negative when cast. Capping it at max_call_id + 1 first keeps it
  // positive and still out of range, so the check below refuses it.
  const auto value = id->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                    id->get<std::uint64_t>(), max_call_id + 1))
                                              : id->get<std::int64_t>();
  if (value < 0 || value > max_call_id) return fail("pont : id d'appel hors limites");
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return fail("pont : appel sans commande");
  call c;
  c.id = value;
  c.cmd = cmd->get<std::string>();
  // Absent or null args leave the call's initial value in place; an array or text is an error.
  if (auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
    if (!args->is_object()) return fail("pont : les arguments doivent être un objet");
    c.args = *args;
  }
  return message{std::move(c)};
}

std::string reply_script(std::int64_t id, const json& ok) {
  return "window.__TAVRELL__.__reply(" + literal(json{{"id", id}, {"ok", ok}}) + ")";
}

// Uses the key "err" where a success uses "ok", with the same id so the page can match the answer
// to its call.
std::string error_reply_script(std::int64_t id, std::string_view error_text) {
  return "window.__TAVRELL__.__reply(" +
         literal(json{{"id", id}, {"err", utf8::decode_lossy(error_text)}}) + ")";
}

// The name is written as a JSON string, so quotes in it are escaped and cannot end the argument
// early.
std::string event_script(std::string_view event, const json& payload) {
  return "window.__TAVRELL__.__dispatch(" + literal(json(utf8::decode_lossy(event))) + "," +
         literal(payload) + ")";
}

} // namespace tavrell::bridge
