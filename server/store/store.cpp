/*
 * Keeps the legion's data in SQLite with reads and writes on separate connections. Reads run at
 * once on the calling thread through m_reader, while each change becomes a job that write() or
 * write_now() puts on m_queue. One writer thread takes jobs off in batches and commits each batch
 * as a single transaction, with a savepoint around every job so that one failure does not undo its
 * neighbours. Outcomes are reported only after the commit: a completion is posted to m_owner, and
 * write_now() blocks until its own result arrives. m_mutex guards the queue and the stop flag.
 */
#include "store/store.hpp"

#include "base/limits.hpp"
#include "base/log.hpp"
#include "store/migrations.hpp"

#include <boost/asio/post.hpp>
#include <future>

namespace tavrell {
// Newline is the separator in the classes column, so a name must be non-empty and hold no newline
// to come back unchanged from split_classes().
std::string join_classes(const std::vector<std::string>& classes) {
  std::string out;
  for (const auto& c : classes) {
    if (!out.empty()) out.push_back('\n');
    out += c;
  }
  return out;
}

// Empty text gives an empty list, not a list with one empty name. For "a\nb" the first newline is
// at 1: "a" is kept, two characters are dropped, and "b", with no newline after it, ends the loop.
std::vector<std::string> split_classes(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

store::store(const std::filesystem::path& file, boost::asio::any_io_executor owner)
    : m_file(file), m_owner(std::move(owner)), m_reader(file) {
  // The schema is brought up to date before the other connections open and before any job can run.
  // A failed migration throws here, while there is no thread to join yet.
  migrate(m_reader);
  m_writer = std::make_unique<database>(file);
  m_checkpoints = std::make_unique<checkpointer>(file);
  // The hook goes in before the writer thread starts, so the first batch it commits already
  // reports the log's length.
  m_checkpoints->take_over(*m_writer);
  // Started last, because run_writer() uses m_writer as soon as a job arrives.
  m_thread = std::thread([this] { run_writer(); });
}

// Jobs already queued are still committed, since the writer thread leaves only once the queue is
// empty. Their completions are posted to m_owner and run only if that executor is still being run.
store::~store() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  m_thread.join();
  // Must follow the join: the writer's commit hook holds a plain pointer to the checkpointer, and
  // the last commits may still call it.
  m_checkpoints.reset();
}

// Returns before the work is done. The job runs later on the writer thread, so it has to own what
// it captures; `done` runs on m_owner.
void store::write(job work, completion done) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back({std::move(work), std::move(done), {}});
  }
  m_wake.notify_one();
}

// Blocks the caller until the batch holding this job is committed or refused. Calling it from
// inside a job would wait for ever, as the writer thread would be waiting for itself.
void store::write_now(job work) {
  std::promise<bool> committed;
  auto result = committed.get_future();
  {
    std::lock_guard lock(m_mutex);
    // Uses `direct`, which the writer thread calls itself, instead of `done`: a caller blocking
    // m_owner's only thread would never see a posted completion.
    m_queue.push_back({std::move(work), {}, [&committed](bool ok) { committed.set_value(ok); }});
  }
  m_wake.notify_one();
  if (!result.get()) throw std::runtime_error("stockage : écriture impossible");
}

void store::run_writer() {
  for (;;) {
    std::deque<pending> batch;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_queue.empty()) return; // stopping, and nothing left to commit
      // Jobs over the limit stay queued, and the next wait returns at once because the queue is
      // not empty. The batch is moved out so that commit_batch() runs without the lock and write()
      // need not wait for the disk.
      while (!m_queue.empty() && batch.size() < k_max_store_batch) {
        batch.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
      }
    }
    commit_batch(batch);
  }
}

// A job succeeds only if it ran without throwing and the whole batch was committed. With three
// jobs of which the second throws, `ok` is true, false, true; those are the results if the commit
// works, and all three are false if it fails.
void store::commit_batch(std::deque<pending>& batch) {
  auto& db = *m_writer;
  std::vector<bool> ok(batch.size(), false);
  bool committed = false;
  try {
    transaction tx(db);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // Leaving the iteration without release() undoes this job's changes alone, and the
      // transaction goes on with the next one.
      savepoint job(db);
      try {
        batch[i].work(db);
        job.release();
        ok[i] = true;
      } catch (const std::exception& e) {
        log::error(std::string("stockage : écriture refusée : ") + e.what());
      }
    }
    tx.commit();
    committed = true;
  } catch (const std::exception& e) {
    log::error(std::string("stockage : validation impossible : ") + e.what());
  }
  // The transaction is over by now, so a true result means the change is in the database and
  // visible to m_reader.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const bool result = committed && ok[i];
    if (batch[i].direct) batch[i].direct(result);
    if (batch[i].done) {
      // Posted, not called, so that completions run on the owner's executor and cannot hold up the
      // writer thread.
      boost::asio::post(m_owner, [done = std::move(batch[i].done), result] { done(result); });
    }
  }
}

// The position is the index save_roster() gave each member; rowid settles ties.
std::vector<member_record> store::active_members() {
  std::vector<member_record> out;
  auto s = m_reader.prepare("SELECT id, name, classes, officer, registered FROM members "
                            "WHERE active = 1 ORDER BY position, rowid");
  while (s->step()) {
    out.push_back(
        {s->text(0), s->text(1), split_classes(s->text(2)), s->int64(3) != 0, s->int64(4) != 0});
  }
  return out;
}

// Takes up to three periods, as the fixed SQL lets one cached statement serve every call; later
// ones are not read. UNION ALL keeps duplicates, so a period given twice returns its rows twice.
std::vector<progress_entry> store::progress_for(const std::vector<std::string>& periods) {
  std::vector<progress_entry> out;
  auto s = m_reader.prepare(
      "SELECT member, task, period, value FROM progress WHERE period = ?1 "
      "UNION ALL SELECT member, task, period, value FROM progress WHERE period = ?2 "
      "UNION ALL SELECT member, task, period, value FROM progress WHERE period = ?3");
  for (int i = 0; i < 3; ++i) {
    s->bind(i + 1, i < static_cast<int>(periods.size()) ? std::string_view(periods[i])
                                                        : std::string_view());
  }
  while (s->step())
    out.push_back({s->text(0), s->text(1), s->text(2), s->int64(3)});
  return out;
}

// Both bounds are included and compared as text, so the range means what the caller expects only
// if period names sort in time order.
std::vector<progress_entry> store::progress_between(std::string_view member, std::string_view low,
                                                    std::string_view high) {
  std::vector<progress_entry> out;
  auto s = m_reader.prepare("SELECT task, period, value FROM progress "
                            "WHERE member = ?1 AND period BETWEEN ?2 AND ?3");
  s->bind(1, member).bind(2, low).bind(3, high);
  while (s->step())
    out.push_back({std::string(member), s->text(0), s->text(1), s->int64(2)});
  return out;
}

// An ended session is still returned, with its flag set; the caller must look at it before
// accepting the token.
std::optional<session_record> store::find_session(std::string_view token_hash) {
  auto s = m_reader.prepare("SELECT id, member, ended FROM sessions WHERE hash = ?1");
  s->bind_blob(1, token_hash);
  if (!s->step()) return std::nullopt;
  return session_record{s->int64(0), s->text(1), s->int64(2) != 0};
}

// Covers inactive members too. A NULL time leaves its field as the record was created, which keeps
// "never" apart from time 0.
std::unordered_map<std::string, member_activity> store::activity() {
  std::unordered_map<std::string, member_activity> out;
  auto s = m_reader.prepare("SELECT id, last_online, last_edit, reminders FROM members");
  while (s->step()) {
    auto& a = out[s->text(0)];
    if (!s->null(1)) a.last_online = s->int64(1);
    if (!s->null(2)) a.last_edit = s->int64(2);
    a.reminders = s->int64(3) != 0;
  }
  return out;
}

std::string store::integrity_check() {
  auto s = m_reader.prepare("PRAGMA integrity_check");
  std::string out;
  while (s->step()) {
    if (!out.empty()) out += '\n';
    out += s->text(0);
  }
  return out;
}

// The strict comparison mirrors the purge in spend_state(): a state expiring exactly at now_s is
// left out here and deleted there.
std::vector<std::pair<std::string, std::int64_t>> store::spent_states(std::int64_t now_s) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  auto s = m_reader.prepare("SELECT id, expires_at FROM spent_states WHERE expires_at > ?1");
  s->bind(1, now_s);
  while (s->step())
    out.emplace_back(s->text(0), s->int64(1));
  return out;
}

void store::spend_state(std::string id, std::int64_t expires_s, std::vector<std::string> forgotten,
                        std::int64_t now_s, completion done) {
  write(
      [id = std::move(id), expires_s, forgotten = std::move(forgotten), now_s](database& db) {
        auto purge = db.prepare("DELETE FROM spent_states WHERE expires_at <= ?1");
        purge->bind(1, now_s);
        purge->run();
        for (const auto& old : forgotten) {
          auto drop = db.prepare("DELETE FROM spent_states WHERE id = ?1");
          drop->bind_blob(1, old);
          drop->run();
        }
        // An id already present is ignored without an error and keeps its first expiry, so a true
        // result does not prove that the state was new.
        auto add =
            db.prepare("INSERT OR IGNORE INTO spent_states (id, expires_at) VALUES (?1, ?2)");
        add->bind_blob(1, id).bind(2, expires_s);
        add->run();
      },
      std::move(done));
}

// Retired tasks are included. The id is built from the row number, row 42 giving "legion-42", and
// legion_seq() turns it back.
std::vector<legion_task> store::legion_tasks() {
  std::vector<legion_task> out;
  auto s = m_reader.prepare("SELECT seq, section, label, detail, target, created_at, retired_at "
                            "FROM legion_tasks ORDER BY seq");
  while (s->step()) {
    legion_task t{"legion-" + std::to_string(s->int64(0)), s->text(1),  s->text(2),  s->text(3),
                  static_cast<int>(s->int64(4)),           s->int64(5), std::nullopt};
    if (!s->null(6)) t.retired_at = s->int64(6);
    out.push_back(std::move(t));
  }
  return out;
}

void store::add_legion_task(legion_task task,
                            std::function<void(std::optional<legion_task>)> done) {
  // Shared by the job, which fills in the id on the writer thread, and the completion, which hands
  // the task on only after the commit.
  auto result = std::make_shared<legion_task>(std::move(task));
  write(
      [result](database& db) {
        auto s = db.prepare("INSERT INTO legion_tasks (section, label, detail, target, created_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5)");
        s->bind(1, result->section).bind(2, result->label).bind(3, result->detail);
        s->bind(4, std::int64_t{result->target}).bind(5, result->created_at);
        s->run();
        // Has to be read right after the insert: the value belongs to the connection, and a later
        // job in the batch may insert another row.
        result->id = "legion-" + std::to_string(sqlite3_last_insert_rowid(db.handle()));
      },
      [result, done = std::move(done)](bool ok) {
        done(ok ? std::optional<legion_task>(std::move(*result)) : std::nullopt);
      });
}

namespace {

// The sequence number of a legion task's id, or -1 for anything else.
std::int64_t legion_seq(std::string_view id) {
  constexpr std::string_view prefix = "legion-";
  // At most 18 digits are accepted, so the largest number, 999999999999999999, fits in 64 bits and
  // the loop below cannot overflow.
  if (!id.starts_with(prefix) || id.size() == prefix.size() || id.size() > prefix.size() + 18) {
    return -1;
  }
  std::int64_t n = 0;
  for (const char c : id.substr(prefix.size())) {
    if (c < '0' || c > '9') return -1;
    // For "legion-42", n goes 0, 4, 42.
    n = n * 10 + (c - '0');
  }
  return n;
}

} // namespace

void store::edit_legion_task(legion_task task, completion done) {
  write(
      [task = std::move(task)](database& db) {
        auto s = db.prepare("UPDATE legion_tasks SET label = ?2, detail = ?3, target = ?4 "
                            "WHERE seq = ?1 AND retired_at IS NULL");
        s->bind(1, legion_seq(task.id)).bind(2, task.label).bind(3, task.detail);
        s->bind(4, std::int64_t{task.target});
        // An unknown, malformed or retired id changes no row (-1 matches none, as numbering starts
        // at 1). Throwing is what makes the completion receive false.
        if (s->run() != 1) throw std::runtime_error("tâche de la légion hors d'usage : " + task.id);
      },
      std::move(done));
}

void store::retire_legion_task(std::string id, std::int64_t at_ms, completion done) {
  write(
      [id = std::move(id), at_ms](database& db) {
        // The NULL test keeps the first retirement date: retiring a task twice fails instead of
        // moving it.
        auto s = db.prepare(
            "UPDATE legion_tasks SET retired_at = ?2 WHERE seq = ?1 AND retired_at IS NULL");
        s->bind(1, legion_seq(id)).bind(2, at_ms);
        if (s->run() != 1) throw std::runtime_error("tâche de la légion hors d'usage : " + id);
      },
      std::move(done));
}

void store::set_progress(progress_entry e, std::int64_t now_ms, completion done) {
  write(
      [e = std::move(e), now_ms](database& db) {
        // The last write in queue order wins, whatever its timestamp.
        auto s =
            db.prepare("INSERT INTO progress (member, task, period, value, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (member, task, period) "
                       "DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
        s->bind(1, e.member).bind(2, e.task).bind(3, e.period).bind(4, e.value).bind(5, now_ms);
        s->run();
        auto seen = db.prepare("UPDATE members SET last_edit = ?2 WHERE id = ?1");
        seen->bind(1, e.member).bind(2, now_ms);
        seen->run();
      },
      std::move(done));
}

void store::add_ticket(std::string ticket_hash, std::string member, std::int64_t expires_ms,
                       std::int64_t now_ms, completion done) {
  write(
      [hash = std::move(ticket_hash), member = std::move(member), expires_ms,
       now_ms](database& db) {
        // Spent and long-expired tickets are of no further use.
        auto purge = db.prepare("DELETE FROM tickets WHERE expires_at < ?1");
        // An expired ticket is kept for this further delay before it goes.
        purge->bind(1, now_ms - k_ticket_purge_after_ms);
        purge->run();
        auto s = db.prepare("INSERT INTO tickets (hash, member, expires_at) VALUES (?1, ?2, ?3)");
        s->bind_blob(1, hash).bind(2, member).bind(3, expires_ms);
        s->run();
      },
      std::move(done));
}

// The completion gets nothing both when the ticket is refused, where the job returns normally with
// `result` empty, and when the write fails. If a later step throws, the savepoint also undoes the
// spending, so the ticket stays usable.
void store::redeem_ticket(std::string ticket_hash, std::string token_hash, std::int64_t now_ms,
                          std::function<void(std::optional<redeemed_ticket>)> done) {
  auto result = std::make_shared<std::optional<redeemed_ticket>>();
  write(
      [result, ticket = std::move(ticket_hash), token = std::move(token_hash),
       now_ms](database& db) {
        // One statement both checks and spends the ticket, so of many concurrent
        // redemptions exactly one sees a change.
        auto use = db.prepare("UPDATE tickets SET used = 1 "
                              "WHERE hash = ?1 AND used = 0 AND expires_at > ?2");
        use->bind_blob(1, ticket).bind(2, now_ms);
        if (use->run() != 1) return;
        std::string member;
        {
          auto who = db.prepare("SELECT member FROM tickets WHERE hash = ?1");
          who->bind_blob(1, ticket);
          if (!who->step()) return;
          member = who->text(0);
        }
        auto add =
            db.prepare("INSERT INTO sessions (hash, member, created_at) VALUES (?1, ?2, ?3)");
        add->bind_blob(1, token).bind(2, member).bind(3, now_ms);
        add->run();
        const auto session_id = sqlite3_last_insert_rowid(db.handle());
        // The condition on registered makes the change count tell a first registration (1) from a
        // later sign-in (0).
        auto reg = db.prepare("UPDATE members SET registered = 1 WHERE id = ?1 AND registered = 0");
        reg->bind(1, member);
        const bool newly = reg->run() == 1;
        *result = redeemed_ticket{member, session_id, newly};
      },
      [result, done = std::move(done)](bool ok) { done(ok ? std::move(*result) : std::nullopt); });
}

// An unknown member changes no row and still counts as success, unlike the task edits above.
void store::mark_online(std::string member, std::int64_t at_ms, completion done) {
  write(
      [member = std::move(member), at_ms](database& db) {
        auto s = db.prepare("UPDATE members SET last_online = ?2 WHERE id = ?1");
        s->bind(1, member).bind(2, at_ms);
        s->run();
      },
      std::move(done));
}

void store::set_reminders(std::string member, bool enabled, completion done) {
  write(
      [member = std::move(member), enabled](database& db) {
        auto s = db.prepare("UPDATE members SET reminders = ?2 WHERE id = ?1");
        s->bind(1, member).bind(2, std::int64_t{enabled});
        s->run();
      },
      std::move(done));
}

void store::end_session(std::int64_t session_id, completion done) {
  write(
      [session_id](database& db) {
        // The row stays, so find_session() can tell an ended session from an unknown token.
        auto s = db.prepare("UPDATE sessions SET ended = 1 WHERE id = ?1");
        s->bind(1, session_id);
        s->run();
      },
      std::move(done));
}

void store::save_roster(std::vector<member_record> members, completion done) {
  write(
      [members = std::move(members)](database& db) {
        // Everyone is made inactive first and the listed members are switched back on below, so
        // those left out keep their row and history. Readers see only the committed outcome. An
        // empty list deactivates everyone.
        db.prepare("UPDATE members SET active = 0")->run();
        std::int64_t position = 0;
        for (const auto& m : members) {
          // MAX keeps a registration made through a ticket when the given roster still says 0.
          // Columns not named here, such as last_edit, keep their values.
          auto s = db.prepare(
              "INSERT INTO members (id, name, classes, officer, registered, active, position) "
              "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6) ON CONFLICT (id) DO UPDATE SET "
              "name = excluded.name, classes = excluded.classes, officer = excluded.officer, "
              "registered = MAX(registered, excluded.registered), active = 1, "
              "position = excluded.position");
          s->bind(1, m.id).bind(2, m.name).bind(3, join_classes(m.classes));
          s->bind(4, std::int64_t{m.officer}).bind(5, std::int64_t{m.registered});
          // Positions count from 0 in list order. An id listed twice keeps its last entry: for a,
          // b, a, member a ends at 2 and b at 1.
          s->bind(6, position++);
          s->run();
        }
      },
      std::move(done));
}

} // namespace tavrell
