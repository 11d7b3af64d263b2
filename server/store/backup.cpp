#include "store/backup.hpp"

#include "base/log.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace tavrell {
namespace {

namespace fs = std::filesystem;

// The server holds its write lock only for the length of one commit; a backup waits that long.
constexpr int k_busy_timeout_ms = 5000;
// Attempts when the source stays locked (a checkpoint or a long commit in the way).
constexpr int k_busy_attempts = 100;
constexpr std::chrono::milliseconds k_busy_pause{50};

struct connection_closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using connection = std::unique_ptr<sqlite3, connection_closer>;

connection open(const fs::path& file, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  connection owned(db);
  if (rc != SQLITE_OK)
    throw std::runtime_error(file.string() + " : " + (db ? sqlite3_errmsg(db) : "mémoire"));
  sqlite3_busy_timeout(db, k_busy_timeout_ms);
  return owned;
}

std::string single_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  std::string out;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    if (const auto* p = sqlite3_column_text(stmt, 0)) out = reinterpret_cast<const char*>(p);
  } else if (rc != SQLITE_DONE) {
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    throw std::runtime_error(message);
  }
  sqlite3_finalize(stmt);
  return out;
}

// Copies every page inside one read transaction of the source: in WAL mode that snapshot
// does not block the server's commits, and the copy never mixes two states of the file.
int copy_pages(sqlite3* source, sqlite3* copy) {
  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
  if (!backup) throw std::runtime_error(sqlite3_errmsg(copy));
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < k_busy_attempts; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(k_busy_pause);
  }
  const int pages = sqlite3_backup_pagecount(backup);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    throw std::runtime_error(std::string("copie interrompue : ") + sqlite3_errstr(rc));
  return pages;
}

// The files SQLite keeps for the live database: the file itself and what it creates beside it.
constexpr const char* k_live_suffixes[] = {"", "-wal", "-shm", "-journal"};

// Whether `target` names the live database or one of its side files, by whatever spelling,
// link or other name: the files are compared (device and inode), not the paths. A target that
// does not exist yet is compared by its folder and its name.
bool is_live_file(const fs::path& source_file, const fs::path& target) {
  std::error_code ec;
  for (const auto* suffix : k_live_suffixes) {
    const auto live = fs::path(source_file).concat(suffix);
    if (fs::equivalent(target, live, ec) && !ec) return true;
  }
  if (fs::exists(target, ec)) return false;
  const auto folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (!fs::equivalent(folder, source_file.parent_path(), ec) || ec) return false;
  for (const auto* suffix : k_live_suffixes) {
    if (target.filename() == fs::path(source_file.filename()).concat(suffix)) return true;
  }
  return false;
}

// The folder entry of the renamed copy reaches the disk too.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

} // namespace

int backup_database(const fs::path& data_dir, const fs::path& target) {
  const fs::path source_file = data_dir / "legion.sqlite3";
  const fs::path partial = fs::path(target).concat(".partiel-" + std::to_string(::getpid()));
  bool made_partial = false;
  try {
    if (!fs::exists(source_file))
      throw std::runtime_error("aucune base de données dans " + data_dir.string());
    // The copy replaces its target by a rename: onto the live file (or its -wal), it would
    // swap the server's database under it. Refused before anything is written.
    if (is_live_file(source_file, target))
      throw std::runtime_error(target.string() + " est la base de données du serveur (" +
                               source_file.string() +
                               ") ou l'un de ses fichiers : choisis une copie ailleurs, par "
                               "exemple dans /var/backups/tavrell/");
    const auto source = open(source_file, SQLITE_OPEN_READONLY);

    // Members' data: the copy is created private before SQLite writes into it.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
      throw std::runtime_error("impossible de créer " + partial.string() + " : " +
                               std::strerror(errno));
    ::close(fd);
    made_partial = true;

    int pages = 0;
    {
      const auto copy = open(partial, SQLITE_OPEN_READWRITE);
      pages = copy_pages(source.get(), copy.get());
      // One self-contained file: a copy left in WAL mode would want a -wal beside it.
      single_text(copy.get(), "PRAGMA journal_mode=DELETE");
      const auto check = single_text(copy.get(), "PRAGMA integrity_check");
      if (check != "ok") throw std::runtime_error("copie incohérente : " + check);
    }
    fs::rename(partial, target);
    sync_directory(fs::absolute(target).parent_path());
    log::info("sauvegarde écrite dans " + target.string() + " (" + std::to_string(pages) +
              " pages)");
    return 0;
  } catch (const std::exception& e) {
    std::error_code ignored;
    if (made_partial) fs::remove(partial, ignored);
    log::error(std::string("sauvegarde impossible : ") + e.what());
    return 1;
  }
}

} // namespace tavrell
