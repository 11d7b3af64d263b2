#pragma once
// The database's schema versions. `PRAGMA user_version` names the last migration applied; at
// start every later one runs, each in its own transaction together with the version bump, so
// an installed server upgrades its file in place and a failed step leaves the file as it was.
#include "store/database.hpp"

#include <span>

namespace tavrell {

struct migration {
  int version;     // 1, 2, … with no gaps
  const char* sql; // one or more statements
};

// The server's migrations, oldest first.
std::span<const migration> schema_migrations();

int schema_version(database& db);

// Brings the file up to the last of `steps`. Throws, naming the version, when a step fails
// or when the file comes from a newer server (its version is above every known step).
void migrate(database& db, std::span<const migration> steps = schema_migrations());

} // namespace tavrell
