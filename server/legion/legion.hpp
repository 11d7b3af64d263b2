#pragma once
// The legion's shared state: the roster, who is connected, and the protocol spoken over each
// connection. Lives on the server's single network thread, so nothing here is locked; the
// store's writer thread hands results back by posting to that thread.
#include "legion/catalogue.hpp"
#include "legion/connection.hpp"
#include "legion/schedule.hpp"
#include "store/store.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrell {

// A member's edits are told to the others as "seen" at most this often: the pages show the
// time in minutes, and one more frame per edit would double the fan-out.
constexpr std::int64_t k_seen_edit_interval_ms = 60'000;

class legion {
public:
  using clock_fn = std::function<std::int64_t()>; // milliseconds since 1970 UTC

  legion(store& db, schedule resets, clock_fn clock = {});
  legion(const legion&) = delete;
  legion& operator=(const legion&) = delete;

  // Roster and the legion's own tasks.
  void load_roster(); // both from the store, at start-up
  // Makes `next` the roster: persists it, then tells everyone what changed and closes the
  // connections of members who left with 4001 "departed".
  void apply_roster(std::vector<member_record> next, std::function<void()> done = {});
  const member_record* find_member(std::string_view id) const;
  const std::vector<member_record>& roster() const { return m_roster; }

  // Sign-in: a ticket for a roster member, delivered once committed (nothing if refused).
  void issue_ticket(const std::string& member,
                    std::function<void(std::optional<std::string> ticket)> done);

  // Connections: enter on accept, receive each text frame, leave when the transport ends.
  void enter(connection& c);
  void receive(const std::shared_ptr<connection>& c, std::string_view text);
  void leave(connection& c);
  void close_all(std::uint16_t code, std::string_view reason);

  // Edits and presence that come from elsewhere than a connection: the legion tells them to
  // everyone as it would a member's own. A member shown present this way stays online while
  // any of their connections is open too.
  void edit(const std::string& member, std::string_view task, std::int64_t value);
  void set_outside_presence(const std::string& member, bool online);
  bool is_online(const std::string& member) const;
  bool is_connected(const std::string& member) const { return m_open_by_member.count(member) > 0; }
  // When a member was last seen and whether they accept reminders (defaults when unknown).
  member_activity activity_of(const std::string& member) const;
  store& data() { return m_store; }
  // Queues a "history" request of `c`, within the connection's and the member's budgets.
  // Answers are read one per turn of the network thread, after whatever is ready meanwhile:
  // a flood of them never holds up acknowledgements by more than one answer.
  void ask_history(const std::shared_ptr<connection>& c, nlohmann::json request);
  std::int64_t now() const { return m_clock(); }
  const schedule& resets() const { return m_schedule; }
  // The built-in tasks and the legion's own: every rule that walks the tasks reads this.
  const task_catalogue& catalogue() const { return m_catalogue; }

private:
  void authenticate(const std::shared_ptr<connection>& c, const nlohmann::json& msg);
  void join(const std::shared_ptr<connection>& c, const std::string& member, std::int64_t session);
  void handle_set(const std::shared_ptr<connection>& c, const nlohmann::json& msg);
  void handle_logout(const std::shared_ptr<connection>& c);
  void handle_reminders(const std::shared_ptr<connection>& c, const nlohmann::json& msg);
  // Officers' changes to the legion's tasks ("legion-task-add", "-edit", "-retire").
  void handle_legion_task(const std::shared_ptr<connection>& c, std::string_view type,
                          const nlohmann::json& msg);
  void legion_tasks_changed(std::vector<legion_task> next);
  void record_online(const std::string& member);
  void tell_seen(const std::string& member);
  void commit_edit(const std::shared_ptr<connection>& origin, const std::string& member,
                   const task_def& task, std::int64_t value, nlohmann::json ack);
  void broadcast(const frame& f, const connection* except = nullptr);
  void send_error(connection& c, std::string_view message);
  void detach(connection& c);
  void answer_next_history();
  // Answers one "history" request (unknown members get a refusal the page can tell apart).
  void answer_history(connection& c, const nlohmann::json& request);
  std::vector<std::shared_ptr<connection>>
  connections_where(const std::function<bool(const connection&)>& pick) const;

  store& m_store;
  schedule m_schedule;
  clock_fn m_clock;
  std::vector<member_record> m_roster; // in roster order
  task_catalogue m_catalogue;
  std::size_t m_legion_tasks_adding = 0;         // adds sent to the store and not yet committed
  std::unordered_set<connection*> m_connections; // authenticated, in the "ready" state
  std::unordered_set<connection*> m_all;         // every live connection
  std::unordered_map<std::string, int> m_open_by_member;
  std::set<std::string> m_outside_online;
  std::unordered_map<std::string, member_activity> m_activity;
  std::unordered_map<std::string, std::int64_t> m_edit_told;       // last edit time sent as "seen"
  std::unordered_map<std::string, rate_limiter> m_history_budgets; // per member
  std::deque<std::pair<std::weak_ptr<connection>, nlohmann::json>> m_history_queue;
  bool m_history_turn = false; // an answer is posted to the network thread
};

} // namespace tavrell
