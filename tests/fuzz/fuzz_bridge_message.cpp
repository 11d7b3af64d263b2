// The bridge's message parser, and the scripts built from what it accepts: no crash, and the
// scripts the host evaluates stay pure ASCII.
#include "core/bridge_message.hpp"

#include <cstdlib>
#include <string_view>

namespace {
void ascii_only(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\n' || c == '\r') std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrell::bridge;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = parse_message(text);
  if (!m) return 0;
  if (auto* c = std::get_if<call>(&m.value())) {
    if (c->id < 0 || c->id > max_call_id || !c->args.is_object()) std::abort();
    ascii_only(reply_script(c->id, c->args));
    ascii_only(error_reply_script(c->id, c->cmd));
  } else {
    const auto& e = std::get<emit>(m.value());
    ascii_only(event_script(e.event, e.payload));
  }
  return 0;
}
