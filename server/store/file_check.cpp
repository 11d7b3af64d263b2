#include "store/file_check.hpp"

#include "base/log.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

namespace tavrell {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_restore_hint =
    "Le serveur ne démarre pas sur ce fichier : arrête le service, mets le fichier de côté et "
    "remets à sa place la dernière sauvegarde, sans les fichiers -wal et -shm (docs/hosting.md, "
    "section 5, « To restore »).";

struct connection_closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using connection = std::unique_ptr<sqlite3, connection_closer>;

struct opened {
  connection db;
  int rc = SQLITE_OK;
  std::string error;
};

opened open(const std::string& name, int flags) {
  sqlite3* db = nullptr;
  opened out;
  out.rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  out.db.reset(db);
  if (out.rc != SQLITE_OK) out.error = db ? sqlite3_errmsg(db) : "mémoire insuffisante";
  return out;
}

// Every row of a one-column statement joined by newlines; nothing on an SQLite error, whose
// text goes to `error`.
std::optional<std::string> rows_of(sqlite3* db, const char* sql, std::string& error) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return std::nullopt;
  }
  std::string out;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!out.empty()) out += '\n';
    if (const auto* p = sqlite3_column_text(stmt, 0)) out += reinterpret_cast<const char*>(p);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    error = sqlite3_errmsg(db);
    return std::nullopt;
  }
  return out;
}

fs::path beside(const fs::path& file, const char* suffix) {
  return fs::path(file).concat(suffix);
}

bool non_empty(const fs::path& file) {
  std::error_code ec;
  return fs::file_size(file, ec) > 0 && !ec;
}

std::uint32_t big_endian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// What SQLite's own checks miss: a file cut short. SQLite reads the missing end of its last
// page as zeros, and its checks may find nothing wrong in them.
std::optional<std::string> damaged_shape(const fs::path& file) {
  std::array<unsigned char, 100> header{};
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  if (in.gcount() < static_cast<std::streamsize>(header.size()) ||
      std::memcmp(header.data(), "SQLite format 3", 16) != 0) {
    return "ce n'est pas un fichier SQLite";
  }
  std::uint64_t page = (std::uint64_t{header[16]} << 8) | header[17];
  if (page == 1) page = 65536;
  if (page < 512 || (page & (page - 1)) != 0) return "taille de page invalide";
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return ec.message();
  if (size % page != 0) {
    return "fichier tronqué : " + std::to_string(size) +
           " octets, pas un nombre entier de pages de " + std::to_string(page) + " octets";
  }
  // The page count of the header holds when it was written by the same change as the file
  // (bytes 24 and 92 agree). A checkpoint cut short leaves a -wal that makes up for it.
  const auto pages = big_endian(&header[28]);
  const bool count_valid = big_endian(&header[24]) == big_endian(&header[92]);
  if (count_valid && pages * page > size && !non_empty(beside(file, "-wal"))) {
    return "fichier tronqué : " + std::to_string(size / page) + " pages sur " +
           std::to_string(pages);
  }
  return std::nullopt;
}

std::string user_name() {
  if (const auto* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  return std::to_string(::geteuid());
}

// The French refusal for a file the server cannot write: which of the file and its folder
// lacks the permission, for which user.
std::string not_writable(const fs::path& file, const std::string& detail) {
  const auto dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const auto who = " (utilisateur " + user_name() + ")";
  if (fs::exists(file) && ::access(file.c_str(), W_OK) != 0) {
    return "la base de données " + file.string() +
           " n'est pas accessible en écriture : il manque au serveur" + who +
           " le droit d'écriture sur ce fichier (" + std::strerror(errno) + ")";
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return "la base de données " + file.string() +
           " ne peut pas être modifiée : il manque au serveur" + who +
           " le droit d'écriture sur son dossier " + dir.string() +
           ", où SQLite crée ses fichiers -wal et -shm (" + std::strerror(errno) + ")";
  }
  return "la base de données " + file.string() + " n'est pas modifiable par le serveur" + who +
         " : " + detail + " (vérifie aussi les fichiers -wal et -shm à côté)";
}

// A write transaction that is rolled back: the one way to know SQLite will take writes (root
// ignores file modes, a read-only mount does not; SQLite silently opens what it cannot write
// read-only).
std::optional<std::string> write_refused(const fs::path& file) {
  auto c = open(file.string(), SQLITE_OPEN_READWRITE);
  if (c.rc != SQLITE_OK) {
    if (c.rc == SQLITE_CANTOPEN || c.rc == SQLITE_PERM || c.rc == SQLITE_READONLY)
      return not_writable(file, c.error);
    return std::nullopt; // anything else is for the quick check to name
  }
  if (sqlite3_db_readonly(c.db.get(), "main") == 1) return not_writable(file, "lecture seule");
  sqlite3_busy_timeout(c.db.get(), 5000);
  const int rc = sqlite3_exec(c.db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  const std::string error = sqlite3_errmsg(c.db.get());
  sqlite3_exec(c.db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  const int primary = rc & 0xff;
  if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM)
    return not_writable(file, error);
  return std::nullopt;
}

std::string damaged(const fs::path& file, const std::string& detail) {
  return "base de données endommagée : " + file.string() + " (" + detail + "). " + k_restore_hint;
}

// A URI naming `file` for sqlite3_open_v2 with SQLITE_OPEN_URI.
std::string file_uri(const fs::path& file, const char* query) {
  std::string out = "file:";
  for (const unsigned char ch : fs::absolute(file).string()) {
    if (std::isalnum(ch) || std::strchr("/-._~", ch)) {
      out.push_back(static_cast<char>(ch));
    } else {
      constexpr const char* digits = "0123456789ABCDEF";
      out += {'%', digits[ch >> 4], digits[ch & 15]};
    }
  }
  return out + "?" + query;
}

} // namespace

fs::path database_file(const fs::path& data_dir) {
  return data_dir / "legion.sqlite3";
}

result<void> ready_to_serve(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) {
    return fail("impossible de créer le dossier de données " + data_dir.string() + " : " +
                ec.message());
  }
  const auto file = database_file(data_dir);
  if (!fs::exists(file) || !non_empty(file)) {
    if (::access(data_dir.c_str(), W_OK | X_OK) != 0 ||
        (fs::exists(file) && ::access(file.c_str(), W_OK) != 0)) {
      return fail(not_writable(file, std::strerror(errno)));
    }
    log::info(fs::exists(file)
                  ? "base de données vide " + file.string() + " : une nouvelle légion commence"
                  : "aucune base de données dans " + data_dir.string() +
                        " : une nouvelle légion commence");
    return {};
  }
  if (auto shape = damaged_shape(file)) return fail(damaged(file, *shape));
  if (auto refused = write_refused(file)) return fail(*refused);
  auto c = open(file.string(), SQLITE_OPEN_READONLY);
  std::string error = c.error;
  std::optional<std::string> check;
  if (c.rc == SQLITE_OK) {
    sqlite3_busy_timeout(c.db.get(), 5000);
    check = rows_of(c.db.get(), "PRAGMA quick_check", error);
  }
  if (!check) return fail(damaged(file, error));
  if (*check != "ok") return fail(damaged(file, "quick_check : " + check->substr(0, 500)));
  return {};
}

int check_database(const fs::path& data_dir) {
  const auto file = database_file(data_dir);
  if (!fs::is_regular_file(file)) {
    std::cerr << "tavrell-legion-server : aucune base de données à vérifier : " << file.string()
              << " n'existe pas\n";
    return 1;
  }
  if (auto shape = damaged_shape(file)) {
    std::cout << *shape << '\n';
    return 1;
  }
  // Read-only, and nothing beside the file is created: without a -wal no server has the file
  // open and every commit is in it, so it is read as an unchanging file (no -shm, no locks);
  // with one, as a reader among the server's connections.
  const bool live = fs::exists(beside(file, "-wal"));
  auto c = open(file_uri(file, live ? "mode=ro" : "immutable=1"),
                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  std::string error = c.error;
  std::optional<std::string> result;
  if (c.rc == SQLITE_OK) {
    sqlite3_busy_timeout(c.db.get(), 5000);
    result = rows_of(c.db.get(), "PRAGMA integrity_check", error);
  }
  if (!result) {
    std::cout << error << '\n';
    return 1;
  }
  std::cout << *result << '\n';
  return *result == "ok" ? 0 : 1;
}

} // namespace tavrell
