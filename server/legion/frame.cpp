#include "legion/frame.hpp"

#include <cstdint>

namespace tavrell {

std::shared_ptr<const outgoing_frame> outgoing_frame::text(std::string_view text) {
  // RFC 6455 §5.2: FIN and opcode 1, then the length in 7 bits, or 126 and 16 bits, or 127
  // and 64 bits, in network order; no mask key from a server.
  constexpr std::uint8_t k_fin_text = 0x81;
  const auto n = static_cast<std::uint64_t>(text.size());
  std::string bytes;
  int length_bytes = 0;
  if (n < 126) {
    bytes.reserve(2 + n);
    bytes.push_back(static_cast<char>(k_fin_text));
    bytes.push_back(static_cast<char>(n));
  } else {
    length_bytes = n <= 0xffff ? 2 : 8;
    bytes.reserve(2 + length_bytes + n);
    bytes.push_back(static_cast<char>(k_fin_text));
    bytes.push_back(static_cast<char>(length_bytes == 2 ? 126 : 127));
    for (int i = length_bytes - 1; i >= 0; --i) {
      bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    }
  }
  const auto header = bytes.size();
  bytes.append(text);
  return std::make_shared<const outgoing_frame>(std::move(bytes), header);
}

std::shared_ptr<const outgoing_frame> outgoing_frame::encoded(std::string bytes) {
  const auto size = bytes.size();
  return std::make_shared<const outgoing_frame>(std::move(bytes), size);
}

} // namespace tavrell
