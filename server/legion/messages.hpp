#pragma once
// The frames the server sends, each built in one place: `type` first, then the fields in the
// order the pages encode them. Fields added after the first release are optional, so a page
// of that release keeps the record whole and ignores them.
#include "legion/catalogue.hpp"
#include "legion/connection.hpp"
#include "legion/history.hpp"
#include "legion/schedule.hpp"
#include "store/store.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrell {

frame make_frame(const nlohmann::ordered_json& message);

// A roster entry as the pages read it, with when the member was last seen.
nlohmann::ordered_json member_message(const member_record& m, const member_activity& a);

frame member_frame(const member_record& m, const member_activity& a);
frame member_removed_frame(std::string_view id);
frame presence_frame(std::string_view id, bool online);
frame seen_frame(std::string_view id, const member_activity& a);
frame session_frame(std::string_view token);
frame error_frame(std::string_view message);
frame reminders_frame(bool enabled);
// A progress change; `ack` (the edit's sequence number, or true) only for its sender.
frame progress_frame(const progress_entry& e, const nlohmann::json* ack = nullptr);

// The legion's tasks in use, in creation order: the whole list, after any change.
nlohmann::ordered_json legion_tasks_message(const task_catalogue& catalogue);
frame legion_tasks_frame(const task_catalogue& catalogue);

// The answer to a "history" request: the member's marks and streaks, or (refused) why not.
// `member` is the name the request gave, or null when it gave none.
frame history_frame(const nlohmann::json* member, const member_history& h);
frame history_refused_frame(const nlohmann::json* member, std::string_view reason);

// Everything a connection is told once it is in: the roster, the current periods' progress
// (only members of the roster) and who is online.
struct hello_contents {
  std::int64_t server_time = 0;
  const reset_config* resets = nullptr;
  std::string_view me;
  const std::vector<member_record>* roster = nullptr;
  std::function<member_activity(const std::string&)> activity;
  std::function<bool(const std::string&)> online;
  std::vector<progress_entry> progress;
  bool reminders = true;
  const task_catalogue* catalogue = nullptr;
};
frame hello_frame(const hello_contents& h);

} // namespace tavrell
