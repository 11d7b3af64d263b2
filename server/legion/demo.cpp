/*
 * Fills a legion with an invented roster, plausible past and present progress, and simulated
 * players who come, tick tasks and leave. The roster functions only build data, while a `demo`
 * object works on a live legion through its public calls. Seeding writes the current periods as
 * edits and the earlier ones straight into the database. After that a timer drives one small step
 * at a time, each step arming the next until the demo is stopped. The list of simulated members
 * links the steps: only those in it make edits.
 */
#include "legion/demo.hpp"

#include "legion/catalogue.hpp"
#include "legion/legion.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

namespace tavrell {
namespace {

struct demo_member {
  const char* name;
  std::vector<std::string> classes;
  bool officer;
  // Members with false here get no seeded progress and are never picked to come online.
  bool registered;
};

// Varied on purpose: several classes, none, an unknown first key, accents for the collation.
const std::vector<demo_member>& members() {
  static const std::vector<demo_member> list = {
      {"Aelis", {"templar"}, true, true},
      {"Brennor", {"gladiator", "templar"}, false, true},
      {"Caïra", {"assassin"}, false, true},
      {"Dorvan", {"ranger"}, false, true},
      {"Élodie", {"sorcerer", "chanter"}, true, true},
      {"Eliot", {"spiritmaster"}, false, true},
      {"Enzo", {"cleric"}, false, true},
      {"Fenwyn", {"chanter"}, false, true},
      {"Garrick", {}, false, true},
      {"Hélia", {"cleric", "spiritmaster"}, false, true},
      {"Isolde", {"sorcerer"}, false, true},
      {"Joueur10", {"gladiator"}, false, true},
      {"Joueur2", {"assassin", "ranger"}, false, true},
      {"Kaelen", {"bard", "chanter"}, false, true},
      {"Lysandre", {"templar"}, true, true},
      {"Maëlys", {"ranger"}, false, true},
      {"Nérée", {}, false, false},
      {"Orwin", {"gladiator"}, false, true},
      {"Pérégrine", {"spiritmaster", "sorcerer"}, false, true},
      {"Quillon", {"cleric"}, false, false},
      {"Rhéa", {"chanter", "cleric"}, false, true},
      {"Sylas", {"assassin"}, false, true},
      {"Talwyn", {"templar", "gladiator"}, false, false},
      {"Ulric", {}, false, true},
      {"Vaëlle", {"sorcerer"}, false, true},
      {"Wendel", {"ranger", "assassin"}, false, false},
      {"Xandra", {"cleric"}, false, true},
      {"Yvain", {"gladiator"}, false, true},
      {"zoé", {"spiritmaster"}, false, false},
      {"Zoltan", {"chanter"}, false, true},
  };
  return list;
}

// Demo ids look like Discord snowflakes, beyond 2^53 like the real ones.
std::string demo_id(std::size_t index) {
  // The id depends on the position in the list: index 2 gives 1180342500000015838. Inserting or
  // reordering members therefore gives later ones other ids, and progress stored under the old ids
  // no longer matches them.
  return std::to_string(1180342500000000000ULL + index * 7919ULL);
}

} // namespace

std::vector<member_record> demo_roster() {
  std::vector<member_record> out;
  for (std::size_t i = 0; i < members().size(); ++i) {
    const auto& m = members()[i];
    out.push_back({demo_id(i), m.name, m.classes, m.officer, m.registered});
  }
  return out;
}

std::string demo_roster_json() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& m : demo_roster()) {
    // The id is written as a string, since a JSON reader that holds numbers as doubles would round
    // it.
    list.push_back({{"id", m.id},
                    {"name", m.name},
                    {"classes", m.classes},
                    {"officer", m.officer},
                    {"registered", m.registered}});
  }
  return nlohmann::ordered_json{{"members", list}}.dump(2) + "\n";
}

// One generator serves both the seeding and the live steps, so an extra draw anywhere shifts all
// the random choices after it.
demo::demo(boost::asio::io_context& ioc, legion& l, unsigned seed)
    : m_legion(l), m_timer(ioc), m_random(seed) {}

void demo::seed_progress() {
  // Only a notebook with nothing in the current periods gets seeded: a fresh demo, or one
  // started again after a reset.
  const auto now = m_legion.now();
  const auto& resets = m_legion.resets();
  if (!m_legion.data()
           .progress_for(
               {resets.period_key(freq::daily, now), resets.period_key(freq::weekly, now), "once"})
           .empty()) {
    return;
  }
  std::vector<progress_entry> past;
  for (const auto& m : m_legion.roster()) {
    if (!m.registered) continue;
    // Some members keep up, some lag behind.
    const double diligence = std::uniform_real_distribution<double>(0.1, 0.95)(m_random);
    for (const auto& t : tasks()) {
      // At a diligence of 0.8 about one task in five is left without a value. Those drawn get 1 up
      // to the target, so some are begun but unfinished.
      if (std::uniform_real_distribution<double>(0, 1)(m_random) > diligence) continue;
      const auto value = std::uniform_int_distribution<int>(1, t.target)(m_random);
      m_legion.edit(m.id, t.id, value);
    }
    seed_past(m.id, diligence, past);
  }
  // Earlier periods, so member sheets have a history and streaks to show.
  m_legion.data().write(
      [past = std::move(past)](database& db) {
        // The callback owns the rows, so it needs none of this function's locals. A row already
        // stored for the same key is kept, not overwritten.
        for (const auto& e : past) {
          auto s =
              db.prepare("INSERT OR IGNORE INTO progress "
                         "(member, task, period, value, updated_at) VALUES (?1, ?2, ?3, ?4, 0)");
          s->bind(1, e.member).bind(2, e.task).bind(3, e.period).bind(4, e.value);
          s->run();
        }
      },
      [](bool) {});
}

// Appends one member's rows to `out` without writing them. Counting back starts at 1, so the
// current period stays with the edits made by the caller; tasks of the "once" section get no
// history.
void demo::seed_past(const std::string& member, double diligence,
                     std::vector<progress_entry>& out) {
  constexpr int k_days = 40;
  constexpr int k_weeks = 12;
  const auto now = m_legion.now();
  const auto& resets = m_legion.resets();
  const auto period = [&](freq section, std::int64_t back) {
    return section == freq::daily ? "d:" + format_day(resets.daily_start_day(now) - back)
                                  : "w:" + format_day(resets.weekly_start_day(now) - 7 * back);
  };
  auto chance = std::uniform_real_distribution<double>(0, 1);
  for (const auto section : {freq::daily, freq::weekly}) {
    for (int back = 1; back <= (section == freq::daily ? k_days : k_weeks); ++back) {
      // A complete period, or a few tasks of it.
      const bool complete = chance(m_random) < diligence;
      for (const auto& t : tasks()) {
        if (t.section != section) continue;
        // With a diligence of 0.8, about 80% of periods are complete, each task at its target. In
        // the others each task is kept with a chance of 0.8, at a value from 0 to its target.
        if (!complete && chance(m_random) > diligence) continue;
        const auto value =
            complete ? t.target : std::uniform_int_distribution<int>(0, t.target)(m_random);
        out.push_back({member, std::string(t.id), period(section, back), value});
      }
    }
  }
}

void demo::start() {
  // A few members are there from the start, so a newcomer sees the legion alive at once.
  for (int i = 0; i < 3; ++i)
    step_presence(true);
  schedule_next();
}

void demo::step_presence(bool come) {
  std::vector<std::string> idle;
  for (const auto& m : m_legion.roster()) {
    if (m.registered && !m_legion.is_online(m.id)) idle.push_back(m.id);
  }
  if (come && !idle.empty()) {
    const auto& id = idle[std::uniform_int_distribution<std::size_t>(0, idle.size() - 1)(m_random)];
    m_simulated.push_back(id);
    m_legion.set_outside_presence(id, true);
  } else if (!come && !m_simulated.empty()) {
    const auto i = std::uniform_int_distribution<std::size_t>(0, m_simulated.size() - 1)(m_random);
    // Presence is cleared before the erase, after which index `i` would name another member or
    // none.
    m_legion.set_outside_presence(m_simulated[i], false);
    m_simulated.erase(m_simulated.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void demo::stop() {
  // The flag is needed besides the cancel: a wait that has already expired still calls its handler
  // without an error. Nothing resets it, so a stopped demo does not resume.
  m_stopped = true;
  m_timer.cancel();
}

void demo::schedule_next() {
  if (m_stopped) return;
  m_timer.expires_after(
      std::chrono::milliseconds(std::uniform_int_distribution<int>(2500, 7000)(m_random)));
  // The wait is armed again only after the step, so steps never overlap. The handler holds `this`,
  // so the object must outlive a pending wait, even a cancelled one.
  m_timer.async_wait([this](boost::system::error_code ec) {
    if (ec || m_stopped) return;
    step();
    schedule_next();
  });
}

void demo::step() {
  auto& rng = m_random;
  // Members who left the roster, or whose real player connected, leave the simulation.
  std::erase_if(m_simulated, [this](const std::string& id) {
    if (m_legion.find_member(id) && !m_legion.is_connected(id)) return false;
    m_legion.set_outside_presence(id, false);
    return true;
  });
  const auto roll = std::uniform_int_distribution<int>(0, 99)(rng);
  if (roll < 25 || m_simulated.empty()) {
    // Below 3 simulated members someone always comes, from 7 on someone always leaves. In between
    // the roll's parity decides: with 5 present, a roll of 8 brings one in and 9 sends one away.
    step_presence(m_simulated.size() < 3 || (m_simulated.size() < 7 && roll % 2 == 0));
    return;
  }
  // An online member ticks one of their open tasks.
  const auto& who =
      m_simulated[std::uniform_int_distribution<std::size_t>(0, m_simulated.size() - 1)(rng)];
  const auto now = m_legion.now();
  const auto& resets = m_legion.resets();
  std::map<std::string, std::int64_t> current;
  for (const auto& e : m_legion.data().progress_for(
           {resets.period_key(freq::daily, now), resets.period_key(freq::weekly, now), "once"})) {
    if (e.member == who) current[e.task] = e.value;
  }
  std::vector<const task_def*> open;
  for (const auto& t : tasks()) {
    // A task without a stored value reads as 0 and so counts as open. Since only values below the
    // target pass, the edit's plus one can reach the target but not exceed it: 2 of 3 becomes 3,
    // and the task is then no longer drawn.
    if (current[std::string(t.id)] < t.target) open.push_back(&t);
  }
  if (open.empty()) return;
  const auto* t = open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(rng)];
  m_legion.edit(who, t->id, current[std::string(t->id)] + 1);
}

} // namespace tavrell
