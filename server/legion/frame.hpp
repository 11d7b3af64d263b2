#pragma once
// A message to the pages, encoded once as the whole WebSocket frame that carries it: a
// broadcast hands the same bytes to every connection, which writes them as they are.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tavrell {

class outgoing_frame {
public:
  // A single, final text frame holding `text`, unmasked as a server's frames are.
  static std::shared_ptr<const outgoing_frame> text(std::string_view text);
  // Bytes already encoded by the WebSocket layer (its handshake answer or a control frame).
  static std::shared_ptr<const outgoing_frame> encoded(std::string bytes);

  // The message itself.
  std::string_view payload() const { return std::string_view(m_bytes).substr(m_header); }
  // What goes on the wire.
  std::string_view bytes() const { return m_bytes; }

  outgoing_frame(std::string bytes, std::size_t header)
      : m_bytes(std::move(bytes)), m_header(header) {}

private:
  std::string m_bytes;
  std::size_t m_header;
};

using frame = std::shared_ptr<const outgoing_frame>;

} // namespace tavrell
