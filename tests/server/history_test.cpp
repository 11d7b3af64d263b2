#include "fixture.hpp"
#include "legion/history.hpp"
#include "legion/legion.hpp"

#include <date/date.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tavrell {
namespace {

using json = nlohmann::json;

struct recording_connection final : connection {
  std::vector<json> sent;
  void send(frame f) override { sent.push_back(json::parse(f->payload())); }
  void close(std::uint16_t, std::string_view) override {}
};

std::int64_t at(const char* iso) {
  std::istringstream in(iso);
  date::sys_time<std::chrono::milliseconds> t;
  in >> date::parse("%FT%TZ", t);
  return t.time_since_epoch().count();
}

TEST(streak_rule, counts_complete_periods_from_the_current_one_or_from_the_one_before) {
  struct row {
    std::vector<bool> newest_first;
    int streak;
  };
  const std::vector<row> cases = {
      {{}, 0},
      {{false}, 0},
      {{true}, 1},
      {{true, true, true}, 3},
      {{false, true, true, false, true}, 2}, // today still open: yesterday's run stands
      {{true, false, true, true}, 1},        // today done, yesterday missed
      {{false, false, true}, 0},             // yesterday missed: the run is over
  };
  for (const auto& c : cases) {
    EXPECT_EQ(current_streak(c.newest_first), c.streak) << ::testing::PrintToString(c.newest_first);
  }
}

// The legion runs on Mondays (weekly_day 1) after weeks filed under the Wednesday default, and
// its clock stands just after the daily reset that follows the spring change of 2024 in Paris.
class history_test : public testing::store_fixture {
protected:
  void SetUp() override {
    store_fixture::SetUp();
    reset_config mondays;
    mondays.weekly_day = 1;
    m_legion = std::make_unique<legion>(*m_db, schedule(mondays), [this] { return m_now; });
    m_legion->apply_roster(
        {{"1", "Aelis", {"templar"}, true, true}, {"2", "Brennor", {}, false, true}});
    settle();
  }
  void TearDown() override {
    m_legion.reset();
    store_fixture::TearDown();
  }

  void seed(const std::string& period, const std::vector<std::pair<std::string, int>>& values,
            const std::string& member = "2") {
    m_db->write_now([&](database& db) {
      for (const auto& [task, value] : values) {
        auto s = db.prepare("INSERT INTO progress (member, task, period, value, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, 0)");
        s->bind(1, member).bind(2, task).bind(3, period).bind(4, value);
        s->run();
      }
    });
  }
  // A section's built-in tasks at their targets, in catalogue order.
  static std::vector<std::pair<std::string, int>> done_in(freq section) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& t : tasks())
      if (t.section == section) out.emplace_back(t.id, t.target);
    return out;
  }
  // The first `count` of them at their targets.
  static std::vector<std::pair<std::string, int>> first_done(freq section, std::size_t count) {
    auto all = done_in(section);
    all.resize(count);
    return all;
  }

  std::shared_ptr<recording_connection> signed_in(const std::string& member = "1") {
    std::optional<std::string> ticket;
    m_legion->issue_ticket(member, [&](std::optional<std::string> t) { ticket = std::move(t); });
    settle();
    auto c = std::make_shared<recording_connection>();
    m_legion->enter(*c);
    m_legion->receive(c, json{{"type", "auth"}, {"ticket", ticket.value_or("")}}.dump());
    settle();
    EXPECT_EQ(c->m_state, connection::state::ready);
    c->sent.clear();
    return c;
  }
  // Answers come in their turn on the network thread: run it until this one is there.
  json ask(const std::shared_ptr<recording_connection>& c, const json& request) {
    const auto before = c->sent.size();
    m_legion->receive(c, request.dump());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c->sent.size() == before && std::chrono::steady_clock::now() < deadline)
      m_ioc.run_one_for(std::chrono::milliseconds(100));
    EXPECT_GT(c->sent.size(), before) << "no answer to " << request.dump();
    return c->sent.empty() ? json() : c->sent.back();
  }

  std::int64_t m_now = at("2024-04-01T03:30:00Z"); // Monday 05:30 in Paris, summer time
  std::unique_ptr<legion> m_legion;
};

std::vector<std::string> periods_of(const json& marks) {
  std::vector<std::string> out;
  for (const auto& m : marks)
    out.push_back(m["period"]);
  return out;
}

TEST_F(history_test, marks_and_streaks_follow_the_current_schedule_across_a_clock_change) {
  const auto daily = done_in(freq::daily);
  const auto weekly = done_in(freq::weekly);
  const int days_total = static_cast<int>(daily.size());
  const int weeks_total = static_cast<int>(weekly.size());
  ASSERT_GE(days_total, 3);
  ASSERT_GE(weeks_total, 6);

  for (const char* day : {"2024-03-28", "2024-03-29", "2024-03-30", "2024-03-31"})
    seed(std::string("d:") + day, daily);
  seed("d:2024-03-27", first_done(freq::daily, daily.size() - 1)); // one task short
  // Today so far: the last task not started, the one before it one short of its target.
  auto today = first_done(freq::daily, daily.size() - 1);
  today.back().second -= 1;
  seed("d:2024-04-01", today);
  seed("d:2024-03-19", first_done(freq::daily, 1), "1"); // someone else's day

  const auto week = [&](const std::string& key, std::size_t from, std::size_t to) {
    seed(key, {weekly.begin() + static_cast<std::ptrdiff_t>(from),
               weekly.begin() + static_cast<std::ptrdiff_t>(to)});
  };
  const auto w = weekly.size();
  week("w:2024-03-13", 0, w - 1); // Wednesday week, one task short
  week("w:2024-03-20", 0, w);     // Wednesday week, complete
  week("w:2024-03-27", 0, 5);     // the last Wednesday week, cut short by the change …
  week("w:2024-03-25", 5, w);     // … and finished under the Monday week that holds it
  week("w:2024-04-01", 0, 1);     // this week so far

  auto c = signed_in();
  const auto reply = ask(c, {{"type", "history"}, {"member", "2"}});
  ASSERT_EQ(reply["type"], "history");
  EXPECT_EQ(reply["member"], "2");
  EXPECT_FALSE(reply.contains("refused"));

  // Fourteen consecutive days: neither the missing hour of 31 March nor the summer offset
  // makes a day vanish or repeat.
  std::vector<std::string> days;
  for (int d = 19; d <= 31; ++d)
    days.push_back("d:2024-03-" + std::to_string(d));
  days.push_back("d:2024-04-01");
  EXPECT_EQ(periods_of(reply["days"]), days);
  std::vector<int> done;
  for (const auto& m : reply["days"]) {
    EXPECT_EQ(m["total"], days_total);
    done.push_back(m["done"]);
  }
  const int d = days_total;
  EXPECT_EQ(done, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, d - 1, d, d, d, d, d - 2}));

  EXPECT_EQ(
      periods_of(reply["weeks"]),
      (std::vector<std::string>{"w:2024-02-12", "w:2024-02-19", "w:2024-02-26", "w:2024-03-04",
                                "w:2024-03-11", "w:2024-03-18", "w:2024-03-25", "w:2024-04-01"}));
  std::vector<int> week_done;
  for (const auto& m : reply["weeks"]) {
    EXPECT_EQ(m["total"], weeks_total);
    week_done.push_back(m["done"]);
  }
  const int n = weeks_total;
  EXPECT_EQ(week_done, (std::vector<int>{0, 0, 0, 0, n - 1, n, n, 1}));
  EXPECT_EQ(reply["streak"], (json{{"days", 4}, {"weeks", 2}}));

  // Finishing today extends the streak at once.
  m_db->write_now(
      [](database& db) { db.exec("DELETE FROM progress WHERE period = 'd:2024-04-01'"); });
  seed("d:2024-04-01", daily);
  EXPECT_EQ(ask(c, {{"type", "history"}, {"member", "2"}})["streak"]["days"], 5);
}

TEST_F(history_test, ranges_are_limited_and_unknown_members_or_floods_are_refused) {
  auto c = signed_in();
  const auto wide = ask(c, {{"type", "history"}, {"member", "1"}, {"days", 100000}, {"weeks", 0}});
  EXPECT_EQ(wide["days"].size(), static_cast<std::size_t>(k_history_max_days));
  EXPECT_EQ(wide["weeks"].size(), 1u);
  EXPECT_EQ(wide["streak"], (json{{"days", 0}, {"weeks", 0}}));

  EXPECT_EQ(ask(c, {{"type", "history"}, {"member", "99"}}),
            (json{{"type", "history"}, {"member", "99"}, {"refused", "unknown-member"}}));
  EXPECT_EQ(ask(c, {{"type", "history"}, {"member", 1}})["refused"], "unknown-member");

  // The budget is spent (three requests above); the rest of the burst goes through, then
  // the connection is refused while the other member's connection is not.
  for (int i = 3; i < static_cast<int>(k_history_burst); ++i)
    EXPECT_FALSE(ask(c, {{"type", "history"}, {"member", "1"}}).contains("refused"));
  EXPECT_EQ(ask(c, {{"type", "history"}, {"member", "1"}})["refused"], "rate-limited");
  auto other = signed_in();
  EXPECT_FALSE(ask(other, {{"type", "history"}, {"member", "2"}}).contains("refused"));
}

TEST_F(history_test, counts_of_two_to_the_63_and_more_ask_for_the_most) {
  auto c = signed_in();
  for (const json& huge : {json(std::uint64_t{1} << 63), json(std::uint64_t{0} - 1)}) {
    const auto reply =
        ask(c, {{"type", "history"}, {"member", "1"}, {"days", huge}, {"weeks", huge}});
    EXPECT_EQ(reply["days"].size(), static_cast<std::size_t>(k_history_max_days)) << huge;
    EXPECT_EQ(reply["weeks"].size(), static_cast<std::size_t>(k_history_max_weeks)) << huge;
  }
  const auto low = ask(c, {{"type", "history"}, {"member", "1"}, {"days", -5}, {"weeks", 0}});
  EXPECT_EQ(low["days"].size(), 1u);
  EXPECT_EQ(low["weeks"].size(), 1u);
}

TEST_F(history_test, the_budget_follows_the_member_across_connections) {
  // One member reconnecting over and over: each connection brings a fresh budget of its own,
  // the member's runs out all the same.
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    auto c = signed_in("1");
    for (int k = 0; k < static_cast<int>(k_history_burst); ++k)
      answered += ask(c, {{"type", "history"}, {"member", "2"}}).contains("refused") ? 0 : 1;
    m_legion->leave(*c);
  }
  EXPECT_EQ(answered, static_cast<int>(k_history_member_burst));
  auto other = signed_in("2");
  EXPECT_FALSE(ask(other, {{"type", "history"}, {"member", "1"}}).contains("refused"));
}

TEST_F(history_test, acknowledgements_go_out_before_a_queue_of_history_answers) {
  // Every frame sent, on any connection, in the order it was sent.
  std::vector<std::string> order;
  struct ordered_connection final : connection {
    std::vector<std::string>* order = nullptr;
    std::string name;
    void send(frame f) override {
      const auto m = json::parse(f->payload());
      if (m["type"] == "history" || m.contains("ack"))
        order->push_back(name + ":" + std::string(m["type"]));
    }
    void close(std::uint16_t, std::string_view) override {}
  };
  std::vector<std::shared_ptr<ordered_connection>> askers;
  for (const auto* member : {"1", "2"}) {
    for (int i = 0; i < 2; ++i) {
      std::optional<std::string> ticket;
      m_legion->issue_ticket(member, [&](std::optional<std::string> t) { ticket = std::move(t); });
      settle();
      auto c = std::make_shared<ordered_connection>();
      c->order = &order;
      c->name = member;
      m_legion->enter(*c);
      m_legion->receive(c, json{{"type", "auth"}, {"ticket", ticket.value_or("")}}.dump());
      settle();
      askers.push_back(c);
    }
  }
  order.clear();
  // Four connections ask for three histories each, then one of them makes an edit; the test
  // waits for its commit before letting the network thread run.
  constexpr std::size_t asked = 3;
  for (auto& c : askers)
    for (std::size_t k = 0; k < asked; ++k)
      m_legion->receive(c, json{{"type", "history"}, {"member", "1"}}.dump());
  m_legion->receive(askers[0],
                    json{{"type", "set"}, {"task", "daily.duty"}, {"value", 1}, {"seq", 1}}.dump());
  m_db->write_now([](database&) {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (order.size() < askers.size() * asked + 1 && std::chrono::steady_clock::now() < deadline)
    m_ioc.run_one_for(std::chrono::milliseconds(100));
  ASSERT_EQ(order.size(), askers.size() * asked + 1) << ::testing::PrintToString(order);
  // The acknowledgement waited for one answer at most, not for the whole queue.
  const auto ack = std::find(order.begin(), order.end(), "1:progress");
  EXPECT_LE(ack - order.begin(), 1) << ::testing::PrintToString(order);
  for (auto& c : askers)
    m_legion->leave(*c);
}

TEST_F(history_test, a_request_before_authentication_gets_no_answer) {
  auto c = std::make_shared<recording_connection>();
  m_legion->enter(*c);
  m_legion->receive(c, json{{"type", "history"}, {"member", "1"}}.dump());
  EXPECT_TRUE(std::none_of(c->sent.begin(), c->sent.end(),
                           [](const json& m) { return m["type"] == "history"; }));
  m_legion->leave(*c);
}

} // namespace
} // namespace tavrell
