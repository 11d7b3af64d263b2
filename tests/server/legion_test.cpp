/*
 * Drives a legion through fake connections over a real store and a clock held in m_now. A test
 * signs in with a ticket, sends JSON messages and reads back what each connection received. The
 * legion reads m_now through a callback, so moving that field is enough to cross a reset or expire
 * a ticket. Calls whose effects go through the store are followed by settle() before their results
 * are examined. Some tests rebuild the legion over the same file to tell stored state from state
 * in memory.
 */
#include "fixture.hpp"
#include "legion/legion.hpp"

#include <date/date.h>
#include <nlohmann/json.hpp>

namespace tavrell {
namespace {

using json = nlohmann::json;

// Stands for a client: frames are kept as parsed JSON until the close. Later frames are dropped
// and a second close is ignored, so sent and closed describe what came before and at the first
// close.
struct fake_connection final : connection {
  std::vector<json> sent;
  std::optional<std::pair<std::uint16_t, std::string>> closed;

  void send(frame f) override {
    if (!closed) sent.push_back(json::parse(f->payload()));
  }
  void close(std::uint16_t code, std::string_view reason) override {
    if (!closed) closed.emplace(code, std::string(reason));
  }
  // Keeps the order of arrival, so at(0) is the first message of a type and back() the latest. The
  // messages are copies and stay as they were when more arrive.
  std::vector<json> of_type(const std::string& type) const {
    std::vector<json> out;
    for (const auto& m : sent) {
      if (m["type"] == type) out.push_back(m);
    }
    return out;
  }
};

// The Z is matched as a plain letter, so times are given in UTC and not in Paris time; the result
// is in milliseconds since the epoch, the unit of m_now.
std::int64_t at(const char* iso) {
  std::istringstream in(iso);
  date::sys_time<std::chrono::milliseconds> t;
  in >> date::parse("%FT%TZ", t);
  return t.time_since_epoch().count();
}

// The roster covers three cases: 1 is a registered officer, 2 has not registered yet, and 3 is
// registered without being an officer. Tests pick their member by these flags.
class legion_test : public testing::store_fixture {
protected:
  void SetUp() override {
    store_fixture::SetUp();
    // The callback captures this and reads m_now at each call, so a change to the field takes
    // effect without building a new legion.
    m_legion = std::make_unique<legion>(*m_db, schedule(reset_config{}), [this] { return m_now; });
    m_legion->apply_roster({{"1", "Aelis", {"templar"}, true, true},
                            {"2", "Brennor", {}, false, false},
                            {"3", "Caïra", {"cleric"}, false, true}});
    settle();
  }
  void TearDown() override {
    m_connections.clear();
    // The legion was built on *m_db, so it has to go before the base fixture takes the store down.
    m_legion.reset();
    store_fixture::TearDown();
  }

  std::shared_ptr<fake_connection> sign_in(const std::string& member) {
    // The ticket arrives through a callback, so it can be read only after settle(). If none came,
    // the expectation fails and an empty ticket is sent, which avoids dereferencing an empty
    // optional.
    std::optional<std::string> ticket;
    m_legion->issue_ticket(member, [&](std::optional<std::string> t) { ticket = std::move(t); });
    settle();
    EXPECT_TRUE(ticket);
    return connect(json{{"type", "auth"}, {"ticket", ticket.value_or("")}});
  }
  std::shared_ptr<fake_connection> connect(const json& auth) {
    auto c = std::make_shared<fake_connection>();
    // enter() is given a plain reference, and tests write sign_in("3")->of_type(...) without
    // keeping the result; this list keeps such a connection alive while the legion may still use
    // it.
    m_connections.push_back(c);
    m_legion->enter(*c);
    m_legion->receive(c, auth.dump());
    // Nothing here expects the sign-in to succeed, which lets a test pass a bad ticket and look at
    // closed.
    settle();
    return c;
  }
  // A new legion over the same file, as after a server restart.
  void restart() {
    m_connections.clear();
    m_legion.reset();
    reopen();
    m_legion = std::make_unique<legion>(*m_db, schedule(reset_config{}), [this] { return m_now; });
    // Unlike SetUp, no roster is handed over: members and their flags have to come from the file.
    m_legion->load_roster();
  }
  // An id that is not listed gives a null value, so reading a field from it yields null and
  // matches no expected number.
  static json member_in(const json& hello, const std::string& id) {
    for (const auto& m : hello["members"]) {
      if (m["id"] == id) return m;
    }
    return {};
  }
  void send(const std::shared_ptr<fake_connection>& c, const json& m) {
    m_legion->receive(c, m.dump());
    settle();
  }

  std::int64_t m_now = at("2024-03-27T03:59:59Z"); // Wednesday 04:59:59 in Paris
  std::unique_ptr<legion> m_legion;
  std::vector<std::shared_ptr<fake_connection>> m_connections;
};

TEST_F(legion_test, an_edit_is_filed_under_the_period_of_the_moment_and_leaves_the_next_hello) {
  auto a = sign_in("1");
  send(a, {{"type", "set"}, {"task", "daily.duty"}, {"value", 1}, {"seq", 1}});
  send(a, {{"type", "set"}, {"task", "weekly.abyss-quests"}, {"value", 1}, {"seq", 2}});
  send(a, {{"type", "set"}, {"task", "once.green-quests"}, {"value", 1}, {"seq", 3}});
  // One second before the 05:00 reset the day is still Tuesday the 26th, and the week is still the
  // one begun on Wednesday the 20th.
  const auto acks = a->of_type("progress");
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[0]["period"], "d:2024-03-26");
  EXPECT_EQ(acks[1]["period"], "w:2024-03-20");
  EXPECT_EQ(acks[2]["period"], "once");

  m_now = at("2024-03-27T04:00:00Z"); // the daily and weekly resets
  auto again = sign_in("1");
  const auto hello = again->of_type("hello").at(0);
  // The two dated edits belong to periods that have just ended; "once" carries no date, so that
  // edit alone stays in the hello.
  ASSERT_EQ(hello["progress"].size(), 1u);
  EXPECT_EQ(hello["progress"][0]["task"], "once.green-quests");
  EXPECT_EQ(hello["serverTime"], m_now);
}

TEST_F(legion_test, a_ticket_expires_five_minutes_after_it_was_issued) {
  std::optional<std::string> ticket;
  m_legion->issue_ticket("3", [&](std::optional<std::string> t) { ticket = std::move(t); });
  settle();
  ASSERT_TRUE(ticket);
  // Exactly the lifetime, without a millisecond more: a ticket is already refused at the instant
  // it runs out.
  m_now += k_ticket_lifetime_ms;
  auto c = connect({{"type", "auth"}, {"ticket", *ticket}});
  ASSERT_TRUE(c->closed);
  EXPECT_EQ(c->closed->first, k_close_refused);
  EXPECT_TRUE(c->sent.empty());
}

TEST_F(legion_test, tickets_are_issued_only_to_roster_members) {
  // The expectation inside the callback proves nothing if the callback is not run, hence this
  // flag. There is no settle() either, so the refusal must come before issue_ticket returns.
  bool answered = false;
  m_legion->issue_ticket("99", [&](std::optional<std::string> t) {
    answered = true;
    EXPECT_FALSE(t);
  });
  EXPECT_TRUE(answered);
}

TEST_F(legion_test, members_present_from_outside_count_as_online_without_double_presence) {
  auto watcher = sign_in("1");
  // A member is online while present from outside or connected, and the others are told when that
  // combined state changes. Outside on gives message 1, the connection coming and going gives
  // none, and outside off gives message 2.
  m_legion->set_outside_presence("3", true);
  ASSERT_EQ(watcher->of_type("presence").size(), 1u);
  auto real = sign_in("3");
  EXPECT_EQ(watcher->of_type("presence").size(), 1u); // already shown online
  EXPECT_EQ(real->of_type("hello").at(0)["online"], json::array({"1", "3"}));
  m_legion->leave(*real);
  EXPECT_EQ(watcher->of_type("presence").size(), 1u); // still present from outside
  m_legion->set_outside_presence("3", false);
  const auto p = watcher->of_type("presence");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1], (json{{"type", "presence"}, {"id", "3"}, {"online", false}}));
}

TEST_F(legion_test, a_roster_reload_tells_only_what_changed_and_keeps_registration) {
  auto watcher = sign_in("1");
  auto leaving = sign_in("2"); // registers Brennor
  // Drops the hello and anything caused by Brennor's sign-in, so that sent holds the effects of
  // the reload alone.
  watcher->sent.clear();
  m_legion->apply_roster({{"1", "Aelis", {"templar"}, true, true},
                          {"3", "Caïra", {"cleric", "chanter"}, false, true},
                          {"2x", "Nouveau", {}, false, false}});
  settle();
  ASSERT_TRUE(leaving->closed);
  EXPECT_EQ(*leaving->closed, std::make_pair(k_close_refused, std::string("departed")));
  std::vector<std::string> seen;
  for (const auto& m : watcher->sent) {
    // A removal carries the id at the top level, the other messages inside member; both are
    // reduced to "type:id".
    seen.push_back(m["type"].get<std::string>() + ":" +
                   (m.contains("id") ? m["id"] : m["member"]["id"]).get<std::string>());
  }
  // The whole list is compared, so this also checks that the removal comes first, that unchanged
  // Aelis is not mentioned and that no presence message goes out for Brennor.
  EXPECT_EQ(seen, (std::vector<std::string>{"member-removed:2", "member:3", "member:2x"}));

  // This entry says registered is false, yet the earlier sign-in prevails, even though member 2
  // was out of the roster in between.
  m_legion->apply_roster({{"2", "Brennor", {}, false, false}});
  settle();
  EXPECT_TRUE(m_legion->find_member("2")->registered); // signed in once, stays registered
}

TEST_F(legion_test, last_seen_is_told_to_the_others_and_survives_a_restart) {
  auto watcher = sign_in("1");
  // The assignment both moves the clock and keeps the new time, giving each event its own
  // timestamp to compare with.
  const auto came = m_now += 1000;
  auto caira = sign_in("3");
  const auto edited = m_now += 1000;
  send(caira, {{"type", "set"}, {"task", "daily.duty"}, {"value", 1}, {"seq", 1}});
  auto seen = watcher->of_type("seen");
  // A single message after both the sign-in and the edit: coming online sent no "seen" of its own,
  // and its time travels with the edit as lastOnline.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            (json{{"type", "seen"}, {"id", "3"}, {"lastOnline", came}, {"lastEdit", edited}}));
  EXPECT_EQ(caira->of_type("seen").size(), 1u); // the editor's own windows too

  const auto left = m_now += 1000;
  m_legion->leave(*caira);
  settle();
  seen = watcher->of_type("seen");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["lastOnline"], left);

  // Edits within a minute of the last one told are stored but not told again.
  const auto later = m_now += 30 * 1000;
  // This edit comes 31 seconds after the one told (1 for leaving, 30 here) and goes through no
  // connection, so it moves lastEdit but must leave lastOnline at the time of leaving.
  m_legion->edit("3", "daily.shugo", 1);
  settle();
  EXPECT_EQ(watcher->of_type("seen").size(), 2u);

  restart();
  const auto hello = sign_in("1")->of_type("hello").at(0);
  EXPECT_EQ(member_in(hello, "3")["lastOnline"], left);
  EXPECT_EQ(member_in(hello, "3")["lastEdit"], later);
  EXPECT_FALSE(member_in(hello, "2").contains("lastOnline")); // never connected
  EXPECT_FALSE(member_in(hello, "2").contains("lastEdit"));
  EXPECT_EQ(member_in(hello, "1")["lastOnline"], m_now); // connected now
}

TEST_F(legion_test, the_reminder_choice_reaches_every_window_of_the_member_and_is_kept) {
  auto first = sign_in("3");
  auto second = sign_in("3");
  auto other = sign_in("1");
  EXPECT_EQ(first->of_type("hello").at(0)["reminders"], true);
  send(first, {{"type", "reminders"}, {"enabled", "non"}}); // not a boolean: ignored
  send(first, {{"type", "reminders"}, {"enabled", false}});
  // One message per window, the sender's included: the string value produced none, and the other
  // member hears nothing of the choice.
  const json told = {{"type", "reminders"}, {"enabled", false}};
  EXPECT_EQ(first->of_type("reminders"), std::vector<json>{told});
  EXPECT_EQ(second->of_type("reminders"), std::vector<json>{told});
  EXPECT_TRUE(other->of_type("reminders").empty());
  EXPECT_FALSE(m_legion->activity_of("3").reminders);

  restart();
  EXPECT_EQ(sign_in("3")->of_type("hello").at(0)["reminders"], false);
  EXPECT_FALSE(m_legion->activity_of("3").reminders);
  // Member 1 made no choice, so the default still applies after the restart.
  EXPECT_TRUE(m_legion->activity_of("1").reminders);
}

// ---- the legion's own tasks -------------------------------------------------------------

json add_task(const std::string& freq, const std::string& label, int target) {
  return {{"type", "legion-task-add"}, {"freq", freq}, {"label", label}, {"target", target}};
}

TEST_F(legion_test, an_officer_adds_edits_and_retires_a_task_and_every_window_follows) {
  auto officer = sign_in("1");
  auto other = sign_in("3");
  send(officer, add_task("weekly", "  Raid de légion ", 3));
  const auto added = other->of_type("legion-tasks");
  ASSERT_EQ(added.size(), 1u);
  // The spaces around the label are trimmed, and a task without a detail has no "detail" key at
  // all, since the comparison is exact.
  EXPECT_EQ(added[0]["tasks"], json::parse(R"([{"id":"legion-1","freq":"weekly",
      "label":"Raid de légion","target":3}])"));
  EXPECT_EQ(officer->of_type("legion-tasks").size(), 1u);

  // The new task takes edits like a built-in one, limited to its target.
  send(other, {{"type", "set"}, {"task", "legion-1"}, {"value", 7}, {"seq", 1}});
  // The edit of one member reaches the other's window with the stored value: 7 is cut down to the
  // target, 3.
  ASSERT_EQ(officer->of_type("progress").size(), 1u);
  EXPECT_EQ(officer->of_type("progress")[0]["value"], 3);
  EXPECT_EQ(officer->of_type("progress")[0]["period"], "w:2024-03-20");

  send(officer, {{"type", "legion-task-edit"},
                 {"id", "legion-1"},
                 {"label", "Raid"},
                 {"detail", "Samedi 21 h"},
                 {"target", 5}});
  EXPECT_EQ(other->of_type("legion-tasks").back()["tasks"][0],
            json::parse(R"({"id":"legion-1","freq":"weekly","label":"Raid",
                "detail":"Samedi 21 h","target":5})"));
  EXPECT_EQ(sign_in("3")->of_type("hello").at(0)["legionTasks"][0]["target"], 5);

  send(officer, {{"type", "legion-task-retire"}, {"id", "legion-1"}});
  EXPECT_EQ(other->of_type("legion-tasks").back()["tasks"], json::array());
  // Retired: no new edits, nor changes, and the next hello no longer lists it.
  send(other, {{"type", "set"}, {"task", "legion-1"}, {"value", 1}, {"seq", 2}});
  send(officer, {{"type", "legion-task-retire"}, {"id", "legion-1"}});
  // One error each: the member's edit and the officer's second retirement are both refused, and
  // the progress count below stays at 1.
  EXPECT_EQ(other->of_type("error").size(), 1u);
  EXPECT_EQ(officer->of_type("error").size(), 1u);
  EXPECT_EQ(officer->of_type("progress").size(), 1u);
  EXPECT_EQ(sign_in("3")->of_type("hello").at(0)["legionTasks"], json::array());

  // A number is never given twice, across a restart too.
  restart();
  // legion-1 was retired and unlisted before the restart, so numbering from the listed tasks would
  // give 1 again; the new task must get 2.
  auto again = sign_in("1");
  send(again, add_task("daily", "Dons au coffre", 1));
  EXPECT_EQ(again->of_type("legion-tasks").at(0)["tasks"][0]["id"], "legion-2");
}

TEST_F(legion_test, members_are_refused_and_every_limit_is_checked_on_the_server) {
  auto member = sign_in("3");
  auto officer = sign_in("1");
  send(member, add_task("daily", "Dons", 1));
  ASSERT_EQ(member->of_type("error").size(), 1u);
  EXPECT_EQ(member->of_type("error")[0]["message"],
            "Réservé aux officiers : rien n'a été modifié.");

  const std::string sixty(60, 'e');
  struct refused {
    const char* why;
    json message;
  };
  // Each message breaks a single rule. The label of spaces is empty once trimmed, the long one has
  // 61 characters and the detail 121, and targets 0 and 1000 fall outside the range.
  const refused cases[] = {
      {"empty label", add_task("daily", "   ", 1)},
      {"label too long", add_task("daily", sixty + "e", 1)},
      {"line break", add_task("daily", "Raid\nde nuit", 1)},
      {"target 0", add_task("daily", "Raid", 0)},
      {"target 1000", add_task("daily", "Raid", 1000)},
      {"fraction",
       {{"type", "legion-task-add"}, {"freq", "daily"}, {"label", "R"}, {"target", 1.5}}},
      {"no section", add_task("monthly", "Raid", 1)},
      {"detail too long",
       {{"type", "legion-task-add"},
        {"freq", "daily"},
        {"label", "R"},
        {"detail", std::string(121, 'd')},
        {"target", 1}}},
      {"unknown id",
       {{"type", "legion-task-edit"}, {"id", "legion-9"}, {"label", "R"}, {"target", 1}}},
      {"built-in task", {{"type", "legion-task-retire"}, {"id", "daily.duty"}}},
  };
  for (const auto& c : cases) {
    // Counting before each message ties one new error to one case, which the failure text then
    // names.
    const auto errors = officer->of_type("error").size();
    send(officer, c.message);
    EXPECT_EQ(officer->of_type("error").size(), errors + 1) << c.why;
  }
  // The lists go to all windows, so an empty result here shows that no refused message changed the
  // tasks.
  EXPECT_TRUE(member->of_type("legion-tasks").empty());

  // Sixty characters, accented ones counting once, are accepted; then the count is limited.
  send(officer, add_task("once", std::string(58, 'e') + "éé", 1));
  // The label just sent has 60 characters but 62 bytes in UTF-8. It is the first task, so the loop
  // starts at 1 and stops exactly at the limit.
  for (std::size_t i = 1; i < k_max_legion_tasks; ++i)
    send(officer, add_task("daily", "Tâche " + std::to_string(i), 1));
  ASSERT_EQ(member->of_type("legion-tasks").back()["tasks"].size(), k_max_legion_tasks);
  const auto errors = officer->of_type("error").size();
  send(officer, add_task("daily", "Une de trop", 1));
  EXPECT_EQ(officer->of_type("error").size(), errors + 1);
  // Retiring one makes room again.
  send(officer, {{"type", "legion-task-retire"}, {"id", "legion-3"}});
  send(officer, add_task("daily", "Une de plus", 1));
  // With a limit of 24, the accepted tasks take numbers 1 to 24. Refusals use none up and the
  // retired legion-3 frees none, so the next is 25, placed last.
  EXPECT_EQ(member->of_type("legion-tasks").back()["tasks"].back()["id"], "legion-25");
}

TEST_F(legion_test, a_legion_task_counts_in_the_history_while_in_use_and_keeps_its_past_values) {
  auto officer = sign_in("1");
  // Set before the task is added, so that its creation falls on this Monday.
  m_now = at("2024-03-25T10:00:00Z"); // Monday
  send(officer, add_task("daily", "Dons", 1));
  // Asks for three days, oldest first: [0] is the day before yesterday and back() is today.
  const auto history = [&] {
    send(officer, {{"type", "history"}, {"member", "1"}, {"days", 3}});
    return officer->of_type("history").back()["days"];
  };
  // Monday: the built-in daily tasks and the new one, all done.
  std::vector<std::pair<std::string, int>> daily; // id, target
  // The list is built from tasks(), so the expected totals follow the built-in tasks when these
  // change.
  for (const auto& t : tasks())
    if (t.section == freq::daily) daily.emplace_back(t.id, t.target);
  const auto builtin = static_cast<int>(daily.size());
  daily.emplace_back("legion-1", 1);
  for (const auto& [id, target] : daily)
    send(officer, {{"type", "set"}, {"task", id}, {"value", target}});
  const auto day = [](const char* period, int done, int total) {
    return json{{"period", period}, {"done", done}, {"total", total}};
  };
  EXPECT_EQ(history().back(), day("d:2024-03-25", builtin + 1, builtin + 1));

  m_now = at("2024-03-26T10:00:00Z");
  send(officer, {{"type", "legion-task-retire"}, {"id", "legion-1"}});
  const auto days = history();
  // The day before it existed counts the built-in tasks only; the day it was retired no
  // longer counts it; the day it was done keeps it.
  EXPECT_EQ(days[0], day("d:2024-03-24", 0, builtin));
  EXPECT_EQ(days[1], day("d:2024-03-25", builtin + 1, builtin + 1));
  EXPECT_EQ(days[2], day("d:2024-03-26", 0, builtin));
  // Tuesday is not complete but still open, so it does not break the run; Monday counts and Sunday
  // ends it, giving 1.
  EXPECT_EQ(officer->of_type("history").back()["streak"]["days"], 1);
}

} // namespace
} // namespace tavrell
