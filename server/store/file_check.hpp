#pragma once
// What the server checks of its database file before it trusts it: at start (a damaged file or
// one it cannot write is refused before anything is served), and for `--check-data`, which
// reads without creating, migrating or changing anything.
#include "base/result.hpp"

#include <filesystem>
#include <string>

namespace tavrell {

// The database file of a data folder.
std::filesystem::path database_file(const std::filesystem::path& data_dir);

// Before the store opens `data_dir`: a missing or empty file starts a new legion (said once in
// the log); an existing one must pass SQLite's quick check and take a write. The error is the
// French message that tells the operator what to do.
result<void> ready_to_serve(const std::filesystem::path& data_dir);

// `--check-data`: prints the result of `PRAGMA integrity_check` ("ok" for a sound file) and
// returns the exit status. Opens the file read-only; a missing file is an error.
int check_database(const std::filesystem::path& data_dir);

} // namespace tavrell
