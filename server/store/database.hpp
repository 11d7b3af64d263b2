#pragma once
// A small RAII layer over SQLite: one connection, its cached prepared statements. Every
// statement is prepared with placeholders; no outside text is ever pasted into SQL.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrell {

class statement {
public:
  statement(sqlite3* db, const char* sql);
  ~statement();
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  statement& bind(int index, std::int64_t value);
  statement& bind(int index, std::string_view text);
  statement& bind_blob(int index, std::string_view bytes);
  // True while a row is available; false at the end. Throws on an error.
  bool step();
  // Runs to the end, resets and returns the number of rows changed.
  int run();
  void reset();

  std::int64_t int64(int column) const;
  std::string text(int column) const;
  bool null(int column) const;

private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
};

// Resets a cached statement when the scope using it ends, so its read lock is released.
class statement_scope {
public:
  explicit statement_scope(statement& s) : m_s(s) {}
  ~statement_scope() { m_s.reset(); }
  statement_scope(const statement_scope&) = delete;
  statement_scope& operator=(const statement_scope&) = delete;
  statement* operator->() { return &m_s; }
  statement& operator*() { return m_s; }

private:
  statement& m_s;
};

class database {
public:
  explicit database(const std::filesystem::path& file);
  ~database();
  database(const database&) = delete;
  database& operator=(const database&) = delete;

  void exec(const char* sql);
  // A statement prepared once per connection and reused; reset after use.
  statement_scope prepare(const char* sql);
  int changes() const;
  sqlite3* handle() const { return m_db; }

private:
  sqlite3* m_db = nullptr;
  // Keyed by the address of the SQL literal: every call site passes a string literal.
  std::unordered_map<const char*, std::unique_ptr<statement>> m_cache;
};

// One transaction: rolled back when the scope ends without commit(), so an exception on the
// way out leaves the file as it was.
class transaction {
public:
  explicit transaction(database& db);
  ~transaction();
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;

  void commit();

private:
  database& m_db;
  bool m_open = true;
};

// A savepoint inside an open transaction, rolled back to and released unless released.
class savepoint {
public:
  explicit savepoint(database& db);
  ~savepoint();
  savepoint(const savepoint&) = delete;
  savepoint& operator=(const savepoint&) = delete;

  void release();

private:
  database& m_db;
  bool m_open = true;
};

} // namespace tavrell
