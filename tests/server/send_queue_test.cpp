#include "net/send_queue.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace tavrell {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

const std::string k_close_frame = "\x88\x02\x03\xe8"; // close, code 1000

// A connected loopback pair: `queue` sends on one end, the test reads the other (`peer`).
// A small send buffer makes the queue meet a full socket early.
class send_queue_test : public ::testing::Test {
protected:
  void SetUp() override {
    tcp::acceptor acceptor(m_ioc, {net::ip::address_v4::loopback(), 0});
    m_peer.connect(acceptor.local_endpoint());
    tcp::socket ours(m_ioc);
    acceptor.accept(ours);
    ours.set_option(net::socket_base::send_buffer_size(4096));
    m_queue = std::make_shared<send_queue>(std::move(ours), m_batch);
  }

  // Everything the peer receives until `size` bytes have come, with the network thread running
  // meanwhile (it ends once nothing is left to write).
  std::string receive(std::size_t size) {
    std::thread loop([this] { m_ioc.run(); });
    std::string got(size, '\0');
    error_code ec;
    net::read(m_peer, net::buffer(got), ec);
    loop.join();
    m_ioc.restart();
    EXPECT_FALSE(ec) << ec.message();
    return got;
  }

  net::io_context m_ioc;
  tcp::socket m_peer{m_ioc};
  send_batch m_batch{m_ioc.get_executor()};
  std::shared_ptr<send_queue> m_queue;
};

TEST_F(send_queue_test, writes_frames_and_layer_bytes_whole_and_in_order_past_a_full_socket) {
  std::string expected;
  std::optional<error_code> handshake_written;
  std::optional<error_code> ping_written;
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
  m_queue->push_raw(answer, [&](error_code ec) { handshake_written = ec; });
  expected += answer;
  m_queue->frames_follow();
  for (int i = 0; i < 400; ++i) {
    // Sizes of every length class, each frame's bytes telling it apart from its neighbours.
    const auto f = outgoing_frame::text(
        std::string(static_cast<std::size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26)));
    m_queue->push(f);
    expected += f->bytes();
    if (i == 200) {
      const std::string ping("\x89\x00", 2);
      m_queue->push_raw(ping, [&](error_code ec) { ping_written = ec; });
      expected += ping;
    }
  }
  // One turn of the loop: the socket takes part, the rest waits for it.
  m_ioc.poll();
  EXPECT_GT(m_queue->size(), 0u);
  EXPECT_FALSE(ping_written);

  EXPECT_EQ(receive(expected.size()), expected);
  EXPECT_EQ(m_queue->size(), 0u);
  ASSERT_TRUE(handshake_written && ping_written);
  EXPECT_FALSE(*handshake_written);
  EXPECT_FALSE(*ping_written);
}

TEST_F(send_queue_test, sends_nothing_after_a_close_frame) {
  m_queue->frames_follow();
  const auto before = outgoing_frame::text("{\"type\":\"progress\"}");
  m_queue->push(before);
  std::optional<error_code> closed;
  m_queue->push_raw(k_close_frame, [&](error_code ec) { closed = ec; });
  m_queue->push(outgoing_frame::text("{\"type\":\"presence\"}"));
  EXPECT_EQ(m_queue->size(), 2u);

  EXPECT_EQ(receive(before->bytes().size() + k_close_frame.size()),
            std::string(before->bytes()) + k_close_frame);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);
  // Nothing else was sent: the peer sees the end of the stream next.
  m_queue->socket().shutdown(tcp::socket::shutdown_send);
  char more = 0;
  error_code ec;
  EXPECT_EQ(m_peer.read_some(net::buffer(&more, 1), ec), 0u);
  EXPECT_EQ(ec, net::error::eof);
}

TEST_F(send_queue_test, closing_settles_waiting_layer_writes_with_an_error_and_forgets_the_rest) {
  m_queue->frames_follow();
  // The peer reads nothing: the queue fills the socket and waits.
  for (int i = 0; i < 64; ++i)
    m_queue->push(outgoing_frame::text(std::string(4000, 'z')));
  std::optional<error_code> ping_written;
  m_queue->push_raw(std::string("\x89\x00", 2), [&](error_code ec) { ping_written = ec; });
  m_ioc.poll();
  ASSERT_GT(m_queue->size(), 0u);

  m_queue->close();
  m_ioc.restart();
  m_ioc.run();
  ASSERT_TRUE(ping_written);
  EXPECT_TRUE(*ping_written);
  EXPECT_EQ(m_queue->size(), 0u);
  m_queue->push(outgoing_frame::text("{}"));
  EXPECT_EQ(m_queue->size(), 0u);
}

} // namespace
} // namespace tavrell
