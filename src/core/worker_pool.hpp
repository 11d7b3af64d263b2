#pragma once
// A few threads for the asynchronous commands, so they never run on the main thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrell {

class worker_pool {
public:
  explicit worker_pool(std::size_t threads = 2);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  void submit(std::function<void()> job); // dropped after stop()
  void stop();                            // finishes running jobs, drops queued ones, joins

private:
  void work();

  std::mutex m_mutex; // guards m_jobs and m_stopping
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

} // namespace tavrell
