/*
 * Runs submitted jobs on the pool's threads, starting them in queue order. submit() queues under
 * the mutex and wakes one thread; stop() sets the flag, empties the queue and joins.
 */
#include "core/worker_pool.hpp"

namespace tavrell {

worker_pool::worker_pool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i)
    m_threads.emplace_back([this] { work(); });
}

worker_pool::~worker_pool() {
  stop();
}

void worker_pool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_jobs.push_back(std::move(job));
  }
  m_wake.notify_one();
}

void worker_pool::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_jobs.clear();
  }
  m_wake.notify_all();
  for (auto& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
}

void worker_pool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      if (m_stopping) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    // Called without the mutex, so a job may itself submit() and other threads keep taking jobs.
    job();
  }
}

} // namespace tavrell
