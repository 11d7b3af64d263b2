/*
 * Checks reset times, lead times, mentions and message splitting on values given directly, then
 * the list of members with open tasks as a legion and its store produce it. In the second part
 * writes are queued, so settle() comes before anything is read back. Time there is m_now, which
 * the legion reads through a callback: a test moves to another period by assigning it.
 */
#include "discord/reminders.hpp"
#include "fixture.hpp"
#include "legion/legion.hpp"

#include <date/date.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace tavrell {
namespace {

using namespace std::chrono_literals;

std::int64_t at(const char* iso) {
  std::istringstream in(iso);
  date::sys_time<std::chrono::milliseconds> t;
  in >> date::parse("%FT%TZ", t);
  // The count is in milliseconds because t has that precision; the text is read as UTC.
  return t.time_since_epoch().count();
}

TEST(reminders, the_next_reset_follows_the_paris_hours_across_summer_time) {
  const schedule paris{reset_config{}};
  // Wednesday 27 March 2024, 04:59:59 in Paris (winter time); summer time starts on the 31st.
  EXPECT_EQ(paris.next_reset(freq::daily, at("2024-03-27T03:59:59Z")), at("2024-03-27T04:00:00Z"));
  // 27 March is a Wednesday, the weekly reset day, so both resets fall on the same instant: 05:00
  // in Paris, 04:00 UTC.
  EXPECT_EQ(paris.next_reset(freq::weekly, at("2024-03-27T03:59:59Z")), at("2024-03-27T04:00:00Z"));
  // At the reset instant itself the answer is already the following one, never the present moment.
  EXPECT_EQ(paris.next_reset(freq::daily, at("2024-03-27T04:00:00Z")), at("2024-03-28T04:00:00Z"));
  // The hour stays 05:00 in Paris, which is 03:00 UTC once summer time has begun, so this week
  // lasts 167 hours instead of 168.
  EXPECT_EQ(paris.next_reset(freq::weekly, at("2024-03-27T04:00:00Z")), at("2024-04-03T03:00:00Z"));
}

TEST(reminders, lead_times_are_read_and_written_in_hours_minutes_and_seconds) {
  // A bare number counts minutes, so 120 is 7200 s. Zero is a valid lead and differs from nullopt,
  // which marks text that is refused: no digits, a sign, a fraction or an unknown unit.
  const std::vector<std::pair<const char*, std::optional<std::chrono::seconds>>> read = {
      {"2h", 7200s},
      {"90m", 5400s},
      {"45s", 45s},
      {"120", 7200s},
      {"0", 0s},
      {"", std::nullopt},
      {"h", std::nullopt},
      {"-1h", std::nullopt},
      {"2d", std::nullopt},
      {"1.5h", std::nullopt}};
  for (const auto& [text, expected] : read)
    EXPECT_EQ(parse_lead(text), expected) << text;
  // Minutes after an hour take two digits: 3900 s is 65 minutes, written 1 h 05. Whole hours leave
  // the minutes out.
  const std::vector<std::pair<std::chrono::seconds, const char*>> written = {
      {7200s, "2 h"}, {5400s, "1 h 30"}, {3900s, "1 h 05"}, {2700s, "45 min"}, {30s, "30 s"}};
  for (const auto& [lead, expected] : written)
    EXPECT_EQ(format_lead(lead), expected) << lead.count();
}

TEST(reminders, discord_ids_are_mentioned_and_other_rosters_named) {
  EXPECT_EQ(mention_for({"118034250000000002", "Caïra", {}, false, true}), "<@118034250000000002>");
  // This id is all digits and is still named, so digits alone do not make a Discord mention.
  EXPECT_EQ(mention_for({"42", "Dorvan", {}, false, true}), "@Dorvan");
  EXPECT_EQ(mention_for({"m-7", "Aelis", {}, false, true}), "@Aelis");
}

TEST(reminders, a_long_list_is_cut_at_line_ends_under_the_discord_limit) {
  reminder_section daily{freq::daily, 2h, {}};
  reminder_section weekly{freq::weekly, 2h, {}};
  for (int i = 0; i < 120; ++i) {
    // The open counts run from 1 to 4, so the singular and the plural both occur.
    daily.members.push_back({"<@1180342500000" + std::to_string(10000 + i) + ">", 1 + i % 4});
    weekly.members.push_back({"@Membre au nom assez long " + std::to_string(i), 9});
  }
  const auto messages = reminder_messages({daily, weekly});
  ASSERT_GE(messages.size(), 3u);
  std::vector<std::string> lines;
  for (const auto& m : messages) {
    // size() counts bytes, so accented letters weigh more than one here.
    EXPECT_LE(m.size(), k_discord_message_limit);
    // The line end at a cut belongs to neither message.
    EXPECT_NE(m.back(), '\n');
    std::istringstream in(m);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u + 240u); // two headings, every member once, no line broken
  EXPECT_EQ(lines[0], "**Reset quotidien dans 2 h** · encore à faire :");
  EXPECT_EQ(lines[1], "<@118034250000010000> · 1 tâche");
  EXPECT_EQ(lines[2], "<@118034250000010001> · 2 tâches");
  // Index 0 is the daily heading and 1 to 120 its members, so the weekly heading comes at 121. A
  // heading is not repeated when its section runs on into another message.
  EXPECT_EQ(lines[121], "**Reset hebdomadaire dans 2 h** · encore à faire :");
  // A section without members gives no message at all, not a lone heading.
  EXPECT_TRUE(reminder_messages({{freq::daily, 2h, {}}}).empty());
}

TEST(reminders, a_long_name_is_cut_between_characters_and_every_message_stays_sendable) {
  // Names of two-, three- and four-byte characters, shifted so that the cut at the limit
  // falls at every position inside one.
  for (const std::string ch : {"é", "語", "🜁"}) {
    for (std::size_t shift = 0; shift < ch.size(); ++shift) {
      reminder_section daily{freq::daily, 2h, {}};
      daily.members.push_back({"@" + std::string(shift, 'x') +
                                   [&] {
                                     std::string name;
                                     // The name alone is three times the limit and holds no line
                                     // end, so it has to be cut inside the line.
                                     while (name.size() < 3 * k_discord_message_limit)
                                       name += ch;
                                     return name;
                                   }(),
                               3});
      const auto messages = reminder_messages({daily});
      ASSERT_FALSE(messages.empty());
      for (const auto& m : messages) {
        EXPECT_LE(m.size(), k_discord_message_limit);
        // dump() throws on invalid UTF-8, so a character split between two messages would show up
        // here.
        const auto dump = [&] { return nlohmann::json{{"content", m}}.dump(); };
        EXPECT_NO_THROW(dump()) << ch << " shift " << shift;
      }
    }
  }
}

class reminders_legion : public testing::store_fixture {
protected:
  void SetUp() override {
    store_fixture::SetUp();
    // The callback reads m_now at each call, so a later assignment changes the legion's time.
    m_legion = std::make_unique<legion>(*m_db, schedule(reset_config{}), [this] { return m_now; });
    m_legion->apply_roster({{"118034250000000001", "Aelis", {}, true, true},
                            {"2", "Brennor", {}, false, false}, // never signed up
                            {"3", "Caïra", {}, false, true},
                            {"118034250000000004", "Dorvan", {}, false, true},
                            {"5", "Eloi", {}, false, true}});
    settle();
  }
  void TearDown() override {
    // The legion works on the fixture's database, so it has to go before the base class takes that
    // down.
    m_legion.reset();
    store_fixture::TearDown();
  }
  // Sets the task to this value, rather than adding to it, and waits for the write.
  void done(const std::string& member, const char* task, int value) {
    m_legion->edit(member, task, value);
    settle();
  }
  // Every built-in task of the section at its target.
  void finish(const std::string& member, freq section) {
    for (const auto& t : tasks())
      if (t.section == section) m_legion->edit(member, std::string(t.id), t.target);
    settle();
  }
  // Counts the built-in tasks of a section, so that expected numbers follow the task table when it
  // changes.
  static int count(freq section) {
    int n = 0;
    for (const auto& t : tasks())
      n += t.section == section ? 1 : 0;
    return n;
  }

  // 15:00 in Paris on a Tuesday, with the daily and the weekly reset both due the next morning.
  std::int64_t m_now = at("2024-03-26T14:00:00Z");
  std::unique_ptr<legion> m_legion;
};

TEST_F(reminders_legion, the_list_names_registered_members_with_open_tasks_most_first) {
  finish("118034250000000001", freq::daily); // Aelis is done
  done("3", "daily.duty", 1);
  done("3", "daily.shugo", 1);                          // 1 of 2: still open
  done("118034250000000004", "weekly.abyss-quests", 1); // another section
  m_db->set_reminders("5", false, [](bool) {});         // Eloi opted out
  settle();
  // The opt-out went straight to the store, so the legion reloads the roster before the list is
  // made.
  m_legion->load_roster();

  const auto daily = behind_in(*m_legion, freq::daily, 2h, m_now);
  const auto n = count(freq::daily);
  // The expected counts rest on these targets: a value of 1 must complete daily.duty and leave
  // daily.shugo open.
  ASSERT_EQ(task_by_id("daily.duty")->target, 1);
  ASSERT_GT(task_by_id("daily.shugo")->target, 1);
  // Dorvan has all n daily tasks open and comes before Caïra, who has n - 1. The weekly task
  // Dorvan finished does not lower the daily count.
  EXPECT_EQ(reminder_messages({daily}),
            std::vector<std::string>{"**Reset quotidien dans 2 h** · encore à faire :\n"
                                     "<@118034250000000004> · " +
                                     std::to_string(n) + " tâches\n@Caïra · " +
                                     std::to_string(n - 1) + " tâches"});
  const auto weekly = behind_in(*m_legion, freq::weekly, 2h, m_now);
  ASSERT_EQ(weekly.members.size(), 3u);
  // Dorvan is last because one weekly task is done, while Aelis and Caïra have all of theirs open.
  EXPECT_EQ(weekly.members.back().mention, "<@118034250000000004>");
  ASSERT_EQ(task_by_id("weekly.abyss-quests")->target, 1);
  EXPECT_EQ(weekly.members.back().open, count(freq::weekly) - 1);

  // After the daily reset nothing of the day before counts.
  m_now = at("2024-03-27T04:00:00Z");
  // Aelis is listed again, since the finished tasks belong to the period that has just ended. Eloi
  // stays out: the opt-out is not tied to a period.
  EXPECT_EQ(behind_in(*m_legion, freq::daily, 2h, m_now).members.size(), 3u);
}

TEST_F(reminders_legion, the_legion_s_own_tasks_in_use_count_with_the_built_in_ones) {
  // With the built-in daily tasks finished, whatever is still open for Aelis comes from the
  // legion's own tasks.
  finish("118034250000000001", freq::daily);
  for (const auto* label : {"Dons au coffre", "Ancienne corvée"})
    m_db->add_legion_task({"", "daily", label, "", 1, m_now - 1, std::nullopt},
                          [](std::optional<legion_task>) {});
  // The tasks were added with an empty id and are numbered in the order of adding, so legion-2 is
  // the second label. It is retired just before m_now and must not count.
  m_db->retire_legion_task("legion-2", m_now - 1, [](bool) {});
  settle();
  m_legion->load_roster();
  const auto open_of = [&](const std::string& mention) {
    for (const auto& m : behind_in(*m_legion, freq::daily, 2h, m_now).members) {
      if (m.mention == mention) return m.open;
    }
    // A member with nothing open is missing from the list, so not being found means 0.
    return 0;
  };
  EXPECT_EQ(open_of("<@118034250000000001>"), 1);
  done("118034250000000001", "legion-1", 1);
  EXPECT_EQ(open_of("<@118034250000000001>"), 0);
}

} // namespace
} // namespace tavrell
