/*
 * Runs the schema steps against real database files: one with the first schema, a new one, one
 * whose second step fails and one with a version too high. The tests prepare or inspect a file
 * through a raw database handle, and open() and reopen() take the store through its normal start.
 * The version kept in the file decides which steps still apply.
 */
#include "fixture.hpp"
#include "store/migrations.hpp"

#include <stdexcept>

namespace tavrell {
namespace {

// The schema as the first release created it, with user_version left at 0: installed servers
// have files like this one, which must upgrade in place.
constexpr const char* k_first_release = R"sql(
CREATE TABLE members (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, classes TEXT NOT NULL DEFAULT '',
  officer INTEGER NOT NULL DEFAULT 0, registered INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1, position INTEGER NOT NULL DEFAULT 0);
CREATE TABLE progress (
  member TEXT NOT NULL, task TEXT NOT NULL, period TEXT NOT NULL, value INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, PRIMARY KEY (member, task, period)) WITHOUT ROWID;
CREATE INDEX progress_by_period ON progress (period);
CREATE TABLE tickets (hash BLOB PRIMARY KEY, member TEXT NOT NULL, expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE sessions (id INTEGER PRIMARY KEY, hash BLOB NOT NULL UNIQUE, member TEXT NOT NULL,
  created_at INTEGER NOT NULL, ended INTEGER NOT NULL DEFAULT 0);
INSERT INTO members (id, name, classes, officer, registered, position)
  VALUES ('7', 'Aelis', 'templar' || char(10) || 'bard', 1, 1, 0), ('8', 'Brennor', '', 0, 0, 1);
INSERT INTO progress VALUES ('7', 'weekly.abyss-quests', 'w:2024-03-20', 1, 5);
INSERT INTO sessions (hash, member, created_at) VALUES (X'68', '7', 5); -- hashes are blobs: "h"
)sql";

class migrations_test : public testing::store_fixture {
protected:
  void SetUp() override {
    store_fixture::SetUp();
    // The base fixture has already opened a store on this path, so it is closed before its file is
    // removed.
    m_db.reset(); // each test makes its own file first
    std::filesystem::remove(file());
  }
  std::filesystem::path file() const { return m_dir / "legion.sqlite3"; }
  // Opens its own handle on the file, so callers release m_db first and read what was left on
  // disk.
  int version_on_disk() {
    database raw(file());
    return schema_version(raw);
  }
};

TEST_F(migrations_test, a_first_release_file_upgrades_in_place_and_keeps_its_data) {
  {
    // The inner block closes this handle before the store opens the same file.
    database raw(file());
    raw.exec(k_first_release);
    ASSERT_EQ(schema_version(raw), 0);
  }
  open();
  const auto members = m_db->active_members();
  ASSERT_EQ(members.size(), 2u);
  // The classes are stored as one text separated by line feeds, char(10), and come back as a list.
  EXPECT_EQ(members[0], (member_record{"7", "Aelis", {"templar", "bard"}, true, true}));
  ASSERT_EQ(m_db->progress_for({"w:2024-03-20"}).size(), 1u);
  EXPECT_TRUE(m_db->find_session("h"));
  // The new columns start empty: never seen, reminders accepted.
  EXPECT_EQ(m_db->activity()["7"], member_activity{});

  // The edit also sets the member's last_edit to the time passed, 1234, as checked after the
  // reopening.
  m_db->set_progress({"7", "daily.duty", "d:2024-03-26", 1}, 1234, [](bool) {});
  m_db->mark_online("8", 99, [](bool) {});
  m_db->set_reminders("8", false, [](bool) {});
  reopen();
  auto activity = m_db->activity();
  EXPECT_EQ(activity["7"].last_edit, 1234);
  // Seen at 99, no edit yet, reminders off: each new column is written without disturbing the
  // others.
  EXPECT_EQ(activity["8"], (member_activity{99, std::nullopt, false}));
  // The legion's tasks start with none, numbered from 1.
  EXPECT_TRUE(m_db->legion_tasks().empty());
  std::optional<legion_task> made;
  // The id is passed empty because the store assigns it; the complete task comes back through the
  // callback, once settle() has run.
  m_db->add_legion_task({"", "weekly", "Raid", "", 3, 77, std::nullopt},
                        [&](std::optional<legion_task> t) { made = std::move(t); });
  settle();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->id, "legion-1");
  reopen();
  EXPECT_EQ(m_db->legion_tasks(), std::vector<legion_task>{*made});
  m_db.reset();
  EXPECT_EQ(version_on_disk(), schema_migrations().back().version);
}

TEST_F(migrations_test, a_new_file_gets_every_step_and_a_second_start_changes_nothing) {
  open();
  m_db->save_roster({{"1", "A", {}, false, false}}, [](bool) {});
  reopen();
  EXPECT_EQ(m_db->active_members().size(), 1u);
  m_db.reset();
  EXPECT_EQ(version_on_disk(), schema_migrations().back().version);
}

TEST_F(migrations_test, a_failing_step_leaves_the_file_at_the_version_before) {
  // Step 2 has two valid statements before the one that names a missing table, so there is
  // something to undo when it fails.
  const migration steps[] = {
      {1, "CREATE TABLE a (x INTEGER); INSERT INTO a VALUES (1);"},
      {2, "CREATE TABLE b (x INTEGER); INSERT INTO a VALUES (2); INSERT INTO nowhere VALUES (3);"},
  };
  database raw(file());
  try {
    migrate(raw, steps);
    FAIL() << "the broken step was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("migration 2"), std::string::npos) << e.what();
  }
  // Steps are kept one by one: the first stays applied, the second leaves neither its table nor
  // its row.
  EXPECT_EQ(schema_version(raw), 1);
  auto count = raw.prepare("SELECT COUNT(*) FROM a");
  ASSERT_TRUE(count->step());
  EXPECT_EQ(count->int64(0), 1); // the failed step's insert was rolled back with it
  auto tables = raw.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'b'");
  ASSERT_TRUE(tables->step());
  EXPECT_EQ(tables->int64(0), 0);
}

TEST_F(migrations_test, a_file_from_a_newer_server_is_refused_untouched) {
  {
    database raw(file());
    raw.exec("CREATE TABLE future (x INTEGER); PRAGMA user_version = 999;");
  }
  // The exception comes out of open() itself; the version read next is still 999, so the refusal
  // did not overwrite it.
  EXPECT_THROW(open(), std::runtime_error);
  EXPECT_EQ(version_on_disk(), 999);
}

} // namespace
} // namespace tavrell
