#pragma once
// The legion's storage: roster, progress, tickets and sessions in one SQLite file.
//
// Writes run on one writer thread that commits whatever has queued up in one transaction
// (a group commit: a full sync costs the same for one row or a hundred), each job in its
// own savepoint so a failing one does not take the others down. A job's completion is
// posted back to the owner's executor only after the commit, so whatever it acknowledges
// is on disk. Reads run on the owner's thread through a second connection (WAL readers
// never wait for the writer).
#include "store/checkpointer.hpp"
#include "store/database.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavrell {

struct member_record {
  std::string id;
  std::string name;
  std::vector<std::string> classes;
  bool officer = false;
  bool registered = false;

  bool operator==(const member_record&) const = default;
};

struct progress_entry {
  std::string member;
  std::string task;
  std::string period;
  std::int64_t value = 0;
};

// When a member was last seen (milliseconds since 1970 UTC; nothing for never) and their
// choice about the Discord reminders.
struct member_activity {
  std::optional<std::int64_t> last_online; // a connection of theirs was last open
  std::optional<std::int64_t> last_edit;   // they last changed a value
  bool reminders = true;

  bool operator==(const member_activity&) const = default;
};

// A task a legion's officers made. Its id ("legion-<n>") comes from a sequence that never
// gives a number twice. A retired task stays stored for the history.
struct legion_task {
  std::string id;
  std::string section; // "daily", "weekly" or "once"
  std::string label;
  std::string detail; // empty: none
  int target = 1;
  std::int64_t created_at = 0;            // milliseconds since 1970 UTC
  std::optional<std::int64_t> retired_at; // nothing while it is in use

  bool operator==(const legion_task&) const = default;
};

struct session_record {
  std::int64_t id = 0;
  std::string member;
  bool ended = false;
};

struct redeemed_ticket {
  std::string member;
  std::int64_t session_id = 0;
  bool newly_registered = false;
};

class store {
public:
  // A job runs inside the writer's transaction; throwing rolls back that job alone.
  using job = std::function<void(database&)>;
  // Called on the owner's executor once the transaction holding the job has committed
  // (true) or failed (false).
  using completion = std::function<void(bool committed)>;

  store(const std::filesystem::path& file, boost::asio::any_io_executor owner);
  ~store(); // finishes the queued jobs, then stops the writer
  store(const store&) = delete;
  store& operator=(const store&) = delete;

  void write(job work, completion done);
  // The owner's executor, where completions run.
  const boost::asio::any_io_executor& owner() const { return m_owner; }
  // Runs a job on the writer and waits for its commit (start-up and tools only).
  void write_now(job work);

  // Reads, on the owner's thread.
  std::vector<member_record> active_members();
  std::vector<progress_entry> progress_for(const std::vector<std::string>& periods);
  // One member's values whose period key lies between `low` and `high` inclusive (text order,
  // which is date order among keys of one kind).
  std::vector<progress_entry> progress_between(std::string_view member, std::string_view low,
                                               std::string_view high);
  std::optional<session_record> find_session(std::string_view token_hash);
  std::unordered_map<std::string, member_activity> activity(); // every member ever listed
  std::string integrity_check();
  // Sign-in state ids used and not expired at `now_s` (seconds), with their expiry.
  std::vector<std::pair<std::string, std::int64_t>> spent_states(std::int64_t now_s);
  // Every task the legion's officers made, retired ones included, in creation order.
  std::vector<legion_task> legion_tasks();

  // Writes with typed results; the result is handed over only when committed.
  // Also records `now_ms` as the member's last edit.
  void set_progress(progress_entry entry, std::int64_t now_ms, completion done);
  void add_ticket(std::string ticket_hash, std::string member, std::int64_t expires_ms,
                  std::int64_t now_ms, completion done);
  void redeem_ticket(std::string ticket_hash, std::string token_hash, std::int64_t now_ms,
                     std::function<void(std::optional<redeemed_ticket>)> done);
  void mark_online(std::string member, std::int64_t at_ms, completion done);
  void set_reminders(std::string member, bool enabled, completion done);
  void end_session(std::int64_t session_id, completion done);
  // Records a used sign-in state id; `forgotten` are ids the server no longer keeps (pushed
  // out by a flood); expired ones are purged on the way.
  void spend_state(std::string id, std::int64_t expires_s, std::vector<std::string> forgotten,
                   std::int64_t now_s, completion done);
  // The legion's tasks: the new one (its id given by the store) once committed.
  void add_legion_task(legion_task task, std::function<void(std::optional<legion_task>)> done);
  // Label, detail and target of a task in use; section and dates never change.
  void edit_legion_task(legion_task task, completion done);
  void retire_legion_task(std::string id, std::int64_t at_ms, completion done);
  // The active roster becomes exactly `members` (others kept, inactive, for their history).
  void save_roster(std::vector<member_record> members, completion done);

private:
  struct pending {
    job work;
    completion done;                  // posted to the owner; empty for write_now
    std::function<void(bool)> direct; // called on the writer thread (write_now)
  };

  void run_writer();
  void commit_batch(std::deque<pending>& batch);

  std::filesystem::path m_file;
  boost::asio::any_io_executor m_owner;
  database m_reader;                           // owner's thread only
  std::unique_ptr<database> m_writer;          // writer thread only (opened before it starts)
  std::unique_ptr<checkpointer> m_checkpoints; // stopped after the writer

  std::mutex m_mutex; // guards m_queue and m_stopping
  std::condition_variable m_wake;
  std::deque<pending> m_queue;
  bool m_stopping = false;
  std::thread m_thread;
};

// Classes are stored as one text of keys joined by newlines (keys never hold one).
std::string join_classes(const std::vector<std::string>& classes);
std::vector<std::string> split_classes(std::string_view text);

} // namespace tavrell
