#include "net/send_queue.hpp"

#include "base/log.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <span>

namespace tavrell {

namespace net = boost::asio;
using error_code = boost::system::error_code;

namespace {
// Buffers handed to one sendmsg (Asio gathers at most 64 on Linux).
constexpr std::size_t k_gather = 64;
// Room for this many waiting frames is kept once the queue is empty; a burst's larger
// array is given back, so an idle connection holds next to nothing.
constexpr std::size_t k_kept_capacity = 8;
// Frames written are removed from the array's front once they are this many and half of it.
constexpr std::size_t k_compact_after = 256;
} // namespace

void send_batch::add(std::shared_ptr<send_queue> queue) {
  m_waiting.push_back(std::move(queue));
  if (m_posted) return;
  m_posted = true;
  net::post(m_executor, [this] { run(); });
}

void send_batch::run() {
  m_posted = false;
  std::swap(m_waiting, m_running);
  for (auto& q : m_running)
    q->flush();
  m_running.clear();
}

send_queue::send_queue(socket_type&& socket, send_batch& batch)
    : m_socket(std::move(socket)), m_batch(batch) {
  // Writes are tried at once and wait for the socket only when its buffer is full; Asio's
  // own asynchronous operations are not affected by this.
  error_code ec;
  m_socket.non_blocking(true, ec);
}

void send_queue::push(frame f) {
  if (m_failed || m_closing) return;
  m_frames.push_back(std::move(f));
  schedule();
}

void send_queue::push_raw(std::string bytes, written_fn done) {
  if (m_failed || bytes.empty()) {
    done(m_failed ? error_code(net::error::operation_aborted) : error_code());
    return;
  }
  // RFC 6455 §5.2: the opcode is the low nibble of the first byte; 8 is close.
  if (m_framed && !bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x0f) == 0x8) {
    m_closing = true;
  }
  m_raw.emplace_back(m_done + size(), std::move(done));
  m_frames.push_back(outgoing_frame::encoded(std::move(bytes)));
  schedule();
}

void send_queue::schedule() {
  if (m_in_batch || m_waiting) return;
  m_in_batch = true;
  m_batch.add(shared_from_this());
}

void send_queue::flush() {
  m_in_batch = false;
  if (!m_waiting && !m_failed) write();
}

void send_queue::write() {
  while (m_head < m_frames.size()) {
    std::array<net::const_buffer, k_gather> buffers;
    std::size_t count = 0;
    std::size_t total = 0;
    for (auto i = m_head; i < m_frames.size() && count < k_gather; ++i) {
      auto bytes = m_frames[i]->bytes();
      if (i == m_head) bytes.remove_prefix(m_offset);
      buffers[count++] = net::const_buffer(bytes.data(), bytes.size());
      total += bytes.size();
    }
    error_code ec;
    const auto n =
        m_socket.write_some(std::span<const net::const_buffer>(buffers.data(), count), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) break;
    if (ec) {
      fail(ec);
      return;
    }
    written(n);
    if (n < total) break; // the socket's buffer is full
  }
  if (m_head < m_frames.size()) {
    m_waiting = true;
    m_socket.async_wait(socket_type::wait_write, [self = shared_from_this()](error_code ec) {
      self->m_waiting = false;
      if (ec) {
        self->fail(ec);
        return;
      }
      self->write();
    });
    return;
  }
  m_frames.clear();
  m_head = 0;
  if (m_frames.capacity() > k_kept_capacity) {
    m_frames.shrink_to_fit();
    m_frames.reserve(k_kept_capacity);
  }
}

void send_queue::written(std::size_t bytes) {
  while (bytes > 0) {
    const auto left = m_frames[m_head]->bytes().size() - m_offset;
    if (bytes < left) {
      m_offset += bytes;
      break;
    }
    bytes -= left;
    m_offset = 0;
    m_frames[m_head++].reset();
    ++m_done;
  }
  while (!m_raw.empty() && m_raw.front().first < m_done) {
    auto done = std::move(m_raw.front().second);
    m_raw.erase(m_raw.begin());
    done({});
  }
  if (m_head >= k_compact_after && 2 * m_head >= m_frames.size()) {
    m_frames.erase(m_frames.begin(), m_frames.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
  }
}

void send_queue::fail(error_code ec) {
  if (m_failed) return;
  log::fail(ec, "websocket : écriture");
  m_failed = true;
  m_frames.clear();
  m_frames.shrink_to_fit();
  m_head = 0;
  m_offset = 0;
  auto raw = std::move(m_raw);
  m_raw.clear();
  for (auto& [at, done] : raw)
    done(ec);
}

void send_queue::close() {
  error_code ignored;
  m_socket.shutdown(socket_type::shutdown_both, ignored);
  m_socket.close(ignored);
  fail(net::error::operation_aborted);
}

} // namespace tavrell
