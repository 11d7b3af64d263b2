#pragma once
// Copies the write-ahead log back into the database file on a thread of its own. SQLite
// would do it inside the commit that crosses its threshold, and that commit (with every
// acknowledgement it carries, and the commits queued behind it) would wait for a thousand
// pages to be written and the database file synced: a stall of hundreds of milliseconds on a
// busy disk. Here the writer only says how long the log has grown; the copy runs beside the
// next commits (a passive checkpoint takes no lock writers wait for).
//
// The log starts over only at a commit that finds all of it copied. Under a steady stream of
// commits the copy is always a little behind; past twice the threshold the writer copies the
// rest itself, as SQLite would (a few pages by then), so the log stays bounded.
#include "store/database.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tavrell {

// Log frames (pages) after which a copy starts: SQLite's own default threshold.
constexpr int k_checkpoint_frames = 1000;
// Log frames after which the writer copies what is left itself.
constexpr int k_checkpoint_frames_most = 2 * k_checkpoint_frames;

class checkpointer {
public:
  explicit checkpointer(const std::filesystem::path& file);
  ~checkpointer(); // lets a copy under way finish
  checkpointer(const checkpointer&) = delete;
  checkpointer& operator=(const checkpointer&) = delete;

  // Makes `writer` leave its checkpoints to this thread; its commits report the log's length.
  void take_over(database& writer);

private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int frames);
  void run();

  database m_db;      // this thread's own connection
  std::mutex m_mutex; // guards m_wanted and m_stopping
  std::condition_variable m_wake;
  bool m_wanted = false;
  bool m_stopping = false;
  std::thread m_thread;
};

} // namespace tavrell
