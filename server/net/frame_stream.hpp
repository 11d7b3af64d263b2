#pragma once
// The stream under Beast's WebSocket layer: reads go to the socket; writes, the layer's own
// (handshake answer, ping, pong, close), join the connection's send queue behind the pages'
// frames, so the two never interleave and the close frame is the last thing sent.
#include "net/send_queue.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <memory>
#include <string>
#include <utility>

namespace tavrell {

class frame_stream {
public:
  using executor_type = send_queue::socket_type::executor_type;

  explicit frame_stream(std::shared_ptr<send_queue> queue) : m_queue(std::move(queue)) {}

  executor_type get_executor() { return m_queue->socket().get_executor(); }
  send_queue& queue() { return *m_queue; }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return m_queue->socket().async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  // Completes once every byte is written (never part of them), so that nothing of ours can
  // come between two halves of one of the layer's frames.
  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    std::string bytes(boost::asio::buffer_size(buffers), '\0');
    boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
    return boost::asio::async_initiate<WriteHandler, void(boost::beast::error_code, std::size_t)>(
        [](auto done, const std::shared_ptr<send_queue>& queue, std::string&& bytes) {
          const auto size = bytes.size();
          const auto executor =
              boost::asio::get_associated_executor(done, queue->socket().get_executor());
          // The queue's callback is copyable; the handler is not.
          auto held = std::make_shared<decltype(done)>(std::move(done));
          queue->push_raw(std::move(bytes), [held, size, executor](boost::beast::error_code ec) {
            boost::asio::post(
                executor, boost::beast::bind_front_handler(std::move(*held), ec, ec ? 0 : size));
          });
        },
        handler, m_queue, std::move(bytes));
  }

  void close() { m_queue->close(); }

private:
  std::shared_ptr<send_queue> m_queue;
};

// Found by Beast through argument-dependent lookup: its timeouts and its service's shutdown
// close the socket this way, which also settles what is queued.
inline void beast_close_socket(frame_stream& s) {
  s.close();
}

// The close handshake's end, once the close frame is written: as for a plain socket.
template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, frame_stream& s, TeardownHandler&& handler) {
  boost::beast::websocket::async_teardown(role, s.queue().socket(),
                                          std::forward<TeardownHandler>(handler));
}

} // namespace tavrell
