/*
 * Wraps an SQLite connection so that failed prepares, steps and execs become exceptions and
 * cleanup follows scope. database caches statements, and prepare() lends one through a scope that
 * resets it; callers bind, then step or run. transaction and savepoint undo their work on
 * destruction unless commit() or release() succeeded. Their destructors call sqlite3_exec
 * directly, because exec() throws and a throw there would end the process.
 */
#include "store/database.hpp"

#include <stdexcept>

namespace tavrell {
namespace {

[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string(what) + " : " + sqlite3_errmsg(db));
}

} // namespace

statement::statement(sqlite3* db, const char* sql) : m_db(db) {
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) != SQLITE_OK) {
    fail(db, "sqlite3_prepare");
  }
}

statement::~statement() {
  sqlite3_finalize(m_stmt);
}

statement& statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(m_stmt, index, value);
  return *this;
}

statement& statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
  sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

statement& statement::bind_blob(int index, std::string_view bytes) {
  sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

bool statement::step() {
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(m_db, "sqlite3_step");
}

int statement::run() {
  while (step()) {
  }
  // SQLite keeps the count of the last INSERT, UPDATE or DELETE, so after another kind of
  // statement this is an older count.
  const int n = sqlite3_changes(m_db);
  reset();
  return n;
}

void statement::reset() {
  sqlite3_reset(m_stmt);
  // sqlite3_reset keeps the bound values; without this, a parameter left unbound next time would
  // reuse the old one.
  sqlite3_clear_bindings(m_stmt);
}

std::int64_t statement::int64(int column) const {
  return sqlite3_column_int64(m_stmt, column);
}

bool statement::null(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::string statement::text(int column) const {
  // The text is fetched before its length, since the fetch may convert the value and change its
  // size. NULL becomes an empty string; null() tells the two apart.
  const auto* p = sqlite3_column_text(m_stmt, column);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
           : std::string();
}

database::database(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.c_str(), &m_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string message = m_db ? sqlite3_errmsg(m_db) : "mémoire insuffisante";
    // A failed open can still leave a handle, and the destructor does not run when the constructor
    // throws.
    sqlite3_close(m_db);
    throw std::runtime_error("sqlite3_open " + file.string() + " : " + message);
  }
  sqlite3_busy_timeout(m_db, 5000);
  // Acknowledged values must survive a power cut: WAL with a full sync on every commit.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
}

database::~database() {
  // Statements must be finalized first, or sqlite3_close refuses and the connection stays open.
  m_cache.clear();
  sqlite3_close(m_db);
}

void database::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "erreur inconnue";
    sqlite3_free(error);
    throw std::runtime_error(std::string("sqlite3_exec : ") + message);
  }
}

statement_scope database::prepare(const char* sql) {
  auto& slot = m_cache[sql];
  if (!slot) slot = std::make_unique<statement>(m_db, sql);
  return statement_scope(*slot);
}

int database::changes() const {
  return sqlite3_changes(m_db);
}

transaction::transaction(database& db) : m_db(db) {
  // IMMEDIATE takes the write lock now, so a busy file fails here and not half-way through.
  m_db.exec("BEGIN IMMEDIATE");
}

transaction::~transaction() {
  if (!m_open) return;
  // A failed COMMIT may have ended the transaction already; there is nothing more to undo.
  sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void transaction::commit() {
  m_db.exec("COMMIT");
  // Reached only if COMMIT succeeded; otherwise the destructor still attempts a rollback.
  m_open = false;
}

savepoint::savepoint(database& db) : m_db(db) {
  m_db.exec("SAVEPOINT job");
}

savepoint::~savepoint() {
  if (!m_open) return;
  sqlite3_exec(m_db.handle(), "ROLLBACK TO job", nullptr, nullptr, nullptr);
  // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; RELEASE removes it, and
  // the outer transaction goes on.
  sqlite3_exec(m_db.handle(), "RELEASE job", nullptr, nullptr, nullptr);
}

void savepoint::release() {
  m_db.exec("RELEASE job");
  m_open = false;
}

} // namespace tavrell
