#pragma once
// The sending side of one WebSocket connection's socket. Everything written on it goes
// through one queue, in order: the pages' frames (encoded once, shared by every connection a
// broadcast reaches) and the WebSocket layer's own bytes (its handshake answer, pings, pongs,
// the close frame). Frames queued while the network thread works are written together, as
// many as one system call takes, once the handlers already waiting have run.
#include "legion/frame.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavrell {

class send_queue;

// The connections that have frames waiting: written in one handler, after those already
// queued on the network thread (a batch of commits, a progress and its "seen" go out together).
class send_batch {
public:
  explicit send_batch(boost::asio::any_io_executor executor) : m_executor(std::move(executor)) {}
  send_batch(const send_batch&) = delete;
  send_batch& operator=(const send_batch&) = delete;

  void add(std::shared_ptr<send_queue> queue);

private:
  void run();

  boost::asio::any_io_executor m_executor;
  std::vector<std::shared_ptr<send_queue>> m_waiting;
  std::vector<std::shared_ptr<send_queue>> m_running; // kept for its capacity
  bool m_posted = false;
};

class send_queue : public std::enable_shared_from_this<send_queue> {
public:
  using socket_type = boost::asio::ip::tcp::socket;
  using written_fn = std::function<void(boost::system::error_code)>;

  send_queue(socket_type&& socket, send_batch& batch);
  send_queue(const send_queue&) = delete;
  send_queue& operator=(const send_queue&) = delete;

  socket_type& socket() { return m_socket; }
  // Frames (and WebSocket layer writes) not yet wholly handed to the kernel.
  std::size_t size() const { return m_frames.size() - m_head; }

  // A frame of the pages. Dropped once the close frame is queued or the socket has failed:
  // nothing may follow a close frame.
  void push(frame f);
  // Bytes of the WebSocket layer; `done` is called once they are all written, or with the
  // error that ended the socket. After `frames_follow`, these are whole frames.
  void push_raw(std::string bytes, written_fn done);
  // The handshake answer is out of the way: what the WebSocket layer writes now are frames.
  void frames_follow() { m_framed = true; }
  // Cuts the socket (both ways) and forgets what is queued.
  void close();
  // Called by the batch.
  void flush();

private:
  void schedule();
  void write();
  void written(std::size_t bytes);
  void fail(boost::system::error_code ec);

  socket_type m_socket;
  send_batch& m_batch;
  // Waiting frames are [m_head, end); m_offset bytes of the first are already written.
  std::vector<frame> m_frames;
  std::size_t m_head = 0;
  std::size_t m_offset = 0;
  std::uint64_t m_done = 0; // frames wholly written since the connection opened
  // The WebSocket layer's writes still waiting, by their position among all frames queued.
  std::vector<std::pair<std::uint64_t, written_fn>> m_raw;
  bool m_in_batch = false;
  bool m_waiting = false; // for the socket to take more
  bool m_failed = false;
  bool m_closing = false; // a close frame is queued
  bool m_framed = false;
};

} // namespace tavrell
