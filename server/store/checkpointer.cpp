#include "store/checkpointer.hpp"

#include "base/log.hpp"

namespace tavrell {

checkpointer::checkpointer(const std::filesystem::path& file) : m_db(file) {
  m_thread = std::thread([this] { run(); });
}

checkpointer::~checkpointer() {
  {
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void checkpointer::take_over(database& writer) {
  // Replaces SQLite's automatic checkpoint, which is this same hook.
  sqlite3_wal_hook(writer.handle(), &checkpointer::on_commit, this);
}

int checkpointer::on_commit(void* self, sqlite3* writer, const char*, int frames) {
  if (frames < k_checkpoint_frames) return SQLITE_OK;
  if (frames >= k_checkpoint_frames_most) {
    // Busy while the thread copies: the next commit tries again.
    sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  auto& c = *static_cast<checkpointer*>(self);
  {
    const std::lock_guard lock(c.m_mutex);
    c.m_wanted = true;
  }
  c.m_wake.notify_one();
  return SQLITE_OK;
}

void checkpointer::run() {
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || m_wanted; });
      if (m_stopping) return;
      m_wanted = false;
    }
    // Passive: copies what no reader still needs and never waits for the writer. The log
    // starts over at the next commit once all of it is in the database file.
    const int rc = sqlite3_wal_checkpoint_v2(m_db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                             nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      log::warn(std::string("stockage : copie du journal impossible : ") +
                sqlite3_errmsg(m_db.handle()));
    }
  }
}

} // namespace tavrell
