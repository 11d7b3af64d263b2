#pragma once
// A consistent copy of the legion's database, taken while the server keeps writing to it.
#include <filesystem>

namespace tavrell {

// Copies <data_dir>/legion.sqlite3 to `target` with SQLite's online backup: one read
// transaction, so the copy is the database as of one commit even while edits flow. The copy
// is a single file (no WAL beside it), readable by its owner only, and replaces `target` only
// once complete and checked. Reports on stdout/stderr; returns the process exit status.
int backup_database(const std::filesystem::path& data_dir, const std::filesystem::path& target);

} // namespace tavrell
