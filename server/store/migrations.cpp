#include "store/migrations.hpp"

#include <stdexcept>
#include <string>

namespace tavrell {
namespace {

// Version 1 is the schema of the first release, whose files carry user_version 0: written
// with IF NOT EXISTS, it accepts such a file as it is and creates the tables in a new one.
constexpr const char* k_v1 = R"sql(
CREATE TABLE IF NOT EXISTS members (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  classes TEXT NOT NULL DEFAULT '',
  officer INTEGER NOT NULL DEFAULT 0,
  registered INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS progress (
  member TEXT NOT NULL,
  task TEXT NOT NULL,
  period TEXT NOT NULL,
  value INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (member, task, period)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS progress_by_period ON progress (period);
CREATE TABLE IF NOT EXISTS tickets (
  hash BLOB PRIMARY KEY,
  member TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  hash BLOB NOT NULL UNIQUE,
  member TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  ended INTEGER NOT NULL DEFAULT 0
);
)sql";

// When each member last had a connection open and last changed a value (milliseconds, NULL
// for never), and whether they accept the Discord reminders.
constexpr const char* k_v2 = R"sql(
ALTER TABLE members ADD COLUMN last_online INTEGER;
ALTER TABLE members ADD COLUMN last_edit INTEGER;
ALTER TABLE members ADD COLUMN reminders INTEGER NOT NULL DEFAULT 1;
)sql";

// Discord sign-in states already used (their random ids), kept until they expire (seconds
// since 1970) so that one used before a restart is not accepted after it.
constexpr const char* k_v3 = R"sql(
CREATE TABLE spent_states (id BLOB PRIMARY KEY, expires_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX spent_states_by_expiry ON spent_states (expires_at);
)sql";

// The legion's own tasks, made by its officers. AUTOINCREMENT: a number is never given twice,
// even after the newest row were gone, so an id names one task for ever. Rows are never
// deleted: a retired task keeps its values for the history.
constexpr const char* k_v4 = R"sql(
CREATE TABLE legion_tasks (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  section TEXT NOT NULL CHECK (section IN ('daily', 'weekly', 'once')),
  label TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  target INTEGER NOT NULL CHECK (target >= 1),
  created_at INTEGER NOT NULL,
  retired_at INTEGER
);
)sql";

constexpr migration k_migrations[] = {{1, k_v1}, {2, k_v2}, {3, k_v3}, {4, k_v4}};

} // namespace

std::span<const migration> schema_migrations() {
  return k_migrations;
}

int schema_version(database& db) {
  auto s = db.prepare("PRAGMA user_version");
  return s->step() ? static_cast<int>(s->int64(0)) : 0;
}

void migrate(database& db, std::span<const migration> steps) {
  const int latest = steps.empty() ? 0 : steps.back().version;
  const int found = schema_version(db);
  if (found > latest) {
    throw std::runtime_error("base de données en version " + std::to_string(found) +
                             ", plus récente que ce serveur (version " + std::to_string(latest) +
                             ")");
  }
  for (const auto& step : steps) {
    if (step.version <= schema_version(db)) continue;
    try {
      transaction tx(db);
      db.exec(step.sql);
      // The pragma takes no placeholder; the version is our own number.
      db.exec(("PRAGMA user_version = " + std::to_string(step.version)).c_str());
      tx.commit();
    } catch (const std::exception& e) {
      throw std::runtime_error("migration " + std::to_string(step.version) + " : " + e.what());
    }
  }
}

} // namespace tavrell
