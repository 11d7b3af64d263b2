/*
 * Exercises the store through the fixture's m_db, checking both what the completion callbacks
 * report and what can be read back afterwards. Writes are queued with a callback, and settle()
 * comes before the collected results are examined. The cases cover completion order, rollback of
 * one failing job, ticket redemption, replacing a roster, and the size of the write-ahead log on
 * disk.
 */
#include "fixture.hpp"

#include <stdexcept>

namespace tavrell {
namespace {

using store_test = testing::store_fixture;

TEST_F(store_test, queued_writes_commit_together_and_complete_in_order) {
  std::vector<int> completed;
  for (int i = 0; i < 1000; ++i) {
    // With i % 10 the 1000 writes fall on ten keys, m0 to m9, so later writes replace earlier
    // ones. The final round is i = 990 to 999, which leaves m0 at 990 and m9 at 999.
    m_db->set_progress({"m" + std::to_string(i % 10), "weekly.odyle-bought", "w:2024-03-20", i}, 1,
                       [&completed, i](bool ok) {
                         EXPECT_TRUE(ok);
                         completed.push_back(i);
                       });
  }
  settle();
  ASSERT_EQ(completed.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(completed.begin(), completed.end()));
  const auto values = m_db->progress_for({"w:2024-03-20"});
  ASSERT_EQ(values.size(), 10u);
  for (const auto& e : values)
    EXPECT_GE(e.value, 990); // the last write of each member won
}

TEST_F(store_test, a_failing_job_is_rolled_back_alone) {
  std::vector<bool> results;
  m_db->set_progress({"a", "daily.duty", "once", 1}, 1, [&](bool ok) { results.push_back(ok); });
  m_db->write(
      [](database& db) {
        // The insert succeeds before the throw, so b's absence below proves a rollback rather than
        // a statement that never ran. The neighbours a and c must still commit.
        db.prepare("INSERT INTO progress VALUES ('b', 'daily.duty', 'once', 1, 1)")->run();
        throw std::runtime_error("boom");
      },
      [&](bool ok) { results.push_back(ok); });
  m_db->set_progress({"c", "daily.duty", "once", 1}, 1, [&](bool ok) { results.push_back(ok); });
  settle();
  EXPECT_EQ(results, (std::vector<bool>{true, false, true}));
  std::vector<std::string> members;
  for (const auto& e : m_db->progress_for({"once"}))
    members.push_back(e.member);
  EXPECT_EQ(members, (std::vector<std::string>{"a", "c"}));
}

TEST_F(store_test, a_ticket_is_redeemed_once_before_it_expires_and_opens_a_session) {
  m_db->save_roster({{"7", "Aelis", {}, false, false}}, [](bool) {});
  m_db->add_ticket("t1", "7", 1000, 0, [](bool) {});
  m_db->add_ticket("t2", "7", 1000, 0, [](bool) {});
  std::vector<std::optional<redeemed_ticket>> got;
  const auto keep = [&](std::optional<redeemed_ticket> r) { got.push_back(std::move(r)); };
  // The time passed, 999, is one below the expiry of 1000, the last value at which a ticket still
  // works.
  m_db->redeem_ticket("t1", "s1", 999, keep);
  m_db->redeem_ticket("t1", "s2", 999, keep);  // replayed
  m_db->redeem_ticket("t2", "s3", 1000, keep); // expired at that instant
  m_db->redeem_ticket("zz", "s4", 1, keep);    // never issued
  settle();
  ASSERT_EQ(got.size(), 4u);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0]->member, "7");
  EXPECT_TRUE(got[0]->newly_registered);
  EXPECT_FALSE(got[1]);
  EXPECT_FALSE(got[2]);
  EXPECT_FALSE(got[3]);
  const auto s = m_db->find_session("s1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->member, "7");
  EXPECT_FALSE(s->ended);
  EXPECT_FALSE(m_db->find_session("s2"));
  // The roster stored this flag as false; redeeming t1 is what turned it on.
  EXPECT_TRUE(m_db->active_members()[0].registered);

  m_db->end_session(s->id, [](bool) {});
  settle();
  EXPECT_TRUE(m_db->find_session("s1")->ended);
}

TEST_F(store_test, saving_a_roster_keeps_registration_and_order_and_retires_the_missing) {
  m_db->save_roster({{"1", "A", {"templar", "bard"}, true, true}, {"2", "B", {}, false, false}},
                    [](bool) {});
  settle();
  // Member 2 is left out and member 1 now comes second, with its registered flag passed as false.
  m_db->save_roster({{"3", "C", {"cleric"}, false, false}, {"1", "A2", {}, false, false}},
                    [](bool) {});
  reopen();
  const auto members = m_db->active_members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0], (member_record{"3", "C", {"cleric"}, false, false}));
  // The name, list and first flag follow the second save, but the registered flag stays true from
  // the first.
  EXPECT_EQ(members[1], (member_record{"1", "A2", {}, false, true}));
  EXPECT_EQ(m_db->integrity_check(), "ok");
}

// Commits leave the copy into the database file to the store's own thread; that thread must
// keep up, or the log would grow with every commit the server ever made.
TEST_F(store_test, the_write_ahead_log_is_copied_back_and_reused_instead_of_growing) {
  constexpr int k_commits = 400;
  constexpr std::size_t k_blob = 64 * 1024; // about sixteen pages, one log frame each
  m_db->write_now([](database& db) { db.exec("CREATE TABLE scratch (b BLOB)"); });
  for (int i = 0; i < k_commits; ++i) {
    m_db->write_now([&](database& db) {
      db.prepare("INSERT INTO scratch VALUES (?1)")->bind_blob(1, std::string(k_blob, 'x')).run();
      // Odd rounds drop the oldest row, so 200 of the 400 blobs remain, well over the 100 that the
      // final size check demands.
      if (i % 2)
        db.prepare("DELETE FROM scratch WHERE rowid = (SELECT min(rowid) FROM scratch)")->run();
    });
  }
  constexpr std::uintmax_t k_frame = 4096 + 24;
  // 400 commits of 16 pages at 4120 bytes a frame come to 26,368,000 bytes, counting blob pages
  // alone. A log never reused would exceed that, so staying under half shows reuse.
  const auto written = std::uintmax_t{k_commits} * (k_blob / 4096) * k_frame;
  const auto wal = std::filesystem::file_size(m_dir / "legion.sqlite3-wal");
  EXPECT_LT(wal, written / 2) << "log of " << wal / k_frame << " frames";
  EXPECT_GT(std::filesystem::file_size(m_dir / "legion.sqlite3"), 100 * k_blob);
}

} // namespace
} // namespace tavrell
