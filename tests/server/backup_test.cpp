/*
 * Checks that a backup can never be written over the database it copies. The fixture's open store
 * plays the live server while backup_database is given that database, or a file SQLite keeps
 * beside it, under many names. A snapshot of the folder's names and contents is compared after
 * each refusal, and a last test shows that an ordinary neighbouring file is accepted.
 */
#include "fixture.hpp"
#include "store/backup.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrell {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The store stands in for the running server: its file, -wal and -shm are open.
class backup_test : public testing::store_fixture {
protected:
  fs::path live() const { return m_dir / "legion.sqlite3"; }
  // Recursive, so a stray file in a subfolder shows too; directory links are listed but not
  // followed, so dir-link cannot loop.
  std::set<fs::path> listing() const {
    std::set<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(m_dir))
      out.insert(e.path());
    return out;
  }
};

TEST_F(backup_test, a_target_that_is_the_live_database_by_any_name_is_refused_untouched) {
  // A committed write makes SQLite create the -wal and -shm files that two of the targets name.
  m_db->write_now(
      [](database& db) { db.exec("INSERT INTO members (id, name) VALUES ('1', 'Aelis')"); });
  ASSERT_TRUE(fs::exists(fs::path(live()).concat("-wal")));
  ASSERT_TRUE(fs::exists(fs::path(live()).concat("-shm")));
  fs::create_directory(m_dir / "sub");
  fs::create_symlink(live(), m_dir / "link.sqlite3");
  fs::create_symlink(m_dir, m_dir / "dir-link");
  // A hard link has its own unrelated path, so comparing resolved paths cannot reveal it; only the
  // file's identity can.
  fs::create_hard_link(live(), m_dir / "hard.sqlite3");
  const auto relative = fs::relative(live(), fs::current_path());

  const std::vector<fs::path> targets = {
      live(),
      m_dir / "." / "legion.sqlite3",
      m_dir / "sub" / ".." / "legion.sqlite3",
      m_dir.string() + "//legion.sqlite3",
      relative,
      m_dir / "link.sqlite3",
      m_dir / "dir-link" / "legion.sqlite3",
      m_dir / "hard.sqlite3",
      fs::path(live()).concat("-wal"),
      fs::path(live()).concat("-shm"),
      m_dir / "dir-link" / "legion.sqlite3-journal", // no such file yet: its name is enough
  };
  // Taken after the links are made, so they belong to the expected state.
  const auto before = listing();
  std::map<fs::path, std::string> contents;
  for (const auto& p : before)
    if (fs::is_regular_file(p)) contents[p] = bytes_of(p);

  for (const auto& target : targets) {
    EXPECT_NE(backup_database(m_dir, target), 0) << target;
    EXPECT_EQ(listing(), before) << target;
    for (const auto& [p, text] : contents)
      EXPECT_EQ(bytes_of(p), text) << target << " changed " << p;
  }
  EXPECT_EQ(m_db->integrity_check(), "ok");
}

TEST_F(backup_test, a_copy_beside_the_live_database_is_written) {
  EXPECT_EQ(backup_database(m_dir, m_dir / "copie.sqlite3"), 0);
  EXPECT_TRUE(fs::exists(m_dir / "copie.sqlite3"));
}

} // namespace
} // namespace tavrell
