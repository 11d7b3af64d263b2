/*
 * Builds the JSON text of each message sent to the pages. A builder fills an ordered object, whose
 * insertion order is the order on the wire, and hands it to make_frame to be serialised. The
 * member, mark and task helpers return plain JSON instead of a frame, so that a single update and
 * the big hello share one shape. Nothing here keeps state: the result depends on the arguments
 * alone.
 */
#include "legion/messages.hpp"

namespace tavrell {

using ordered = nlohmann::ordered_json;

// dump() with its default settings throws on a string that is not valid UTF-8, so names, labels
// and ids must be valid UTF-8 before they get here.
frame make_frame(const ordered& message) {
  return outgoing_frame::text(message.dump());
}

ordered member_message(const member_record& m, const member_activity& a) {
  ordered o;
  o["id"] = m.id;
  o["name"] = m.name;
  o["classes"] = m.classes;
  o["registered"] = m.registered;
  o["officer"] = m.officer;
  // An unknown time leaves its key out instead of sending null. The test is for presence, so a
  // time of 0 would still be sent.
  if (a.last_online) o["lastOnline"] = *a.last_online;
  if (a.last_edit) o["lastEdit"] = *a.last_edit;
  return o;
}

frame member_frame(const member_record& m, const member_activity& a) {
  ordered changed;
  changed["type"] = "member";
  changed["member"] = member_message(m, a);
  return make_frame(changed);
}

frame member_removed_frame(std::string_view id) {
  ordered removed;
  removed["type"] = "member-removed";
  removed["id"] = id;
  return make_frame(removed);
}

frame presence_frame(std::string_view id, bool online) {
  ordered presence;
  presence["type"] = "presence";
  presence["id"] = id;
  presence["online"] = online;
  return make_frame(presence);
}

frame seen_frame(std::string_view id, const member_activity& a) {
  ordered seen;
  seen["type"] = "seen";
  seen["id"] = id;
  if (a.last_online) seen["lastOnline"] = *a.last_online;
  if (a.last_edit) seen["lastEdit"] = *a.last_edit;
  return make_frame(seen);
}

frame session_frame(std::string_view token) {
  ordered session;
  session["type"] = "session";
  session["token"] = token;
  return make_frame(session);
}

frame error_frame(std::string_view message) {
  ordered error;
  error["type"] = "error";
  error["message"] = message;
  return make_frame(error);
}

frame reminders_frame(bool enabled) {
  ordered told;
  told["type"] = "reminders";
  told["enabled"] = enabled;
  return make_frame(told);
}

namespace {

// Echoes the request's `member` as the JSON value it was, whatever its type. A null pointer leaves
// the key out, while a pointer to a JSON null would write `"member":null`.
ordered history_head(const nlohmann::json* member) {
  ordered reply;
  reply["type"] = "history";
  if (member != nullptr) reply["member"] = *member;
  return reply;
}

ordered marks_message(const std::vector<period_mark>& marks) {
  // Starts as an explicit array: a default-constructed JSON value with nothing pushed into it
  // would be sent as null, not [].
  auto out = ordered::array();
  for (const auto& m : marks)
    out.push_back(ordered{{"period", m.period}, {"done", m.done}, {"total", m.total}});
  return out;
}

} // namespace

frame history_frame(const nlohmann::json* member, const member_history& h) {
  auto reply = history_head(member);
  reply["days"] = marks_message(h.days);
  reply["weeks"] = marks_message(h.weeks);
  reply["streak"] = ordered{{"days", h.day_streak}, {"weeks", h.week_streak}};
  return make_frame(reply);
}

// Has the same head as a real answer but carries `refused` in place of `days`, `weeks` and
// `streak`.
frame history_refused_frame(const nlohmann::json* member, std::string_view reason) {
  auto reply = history_head(member);
  reply["refused"] = reason;
  return make_frame(reply);
}

ordered legion_tasks_message(const task_catalogue& catalogue) {
  auto out = ordered::array();
  for (const auto& t : catalogue.legion()) {
    // Retired tasks stay in the catalogue and are only skipped here; when all are retired the
    // pages get an empty list.
    if (t.retired_at) continue;
    ordered o;
    o["id"] = t.id;
    o["freq"] = t.section;
    o["label"] = t.label;
    if (!t.detail.empty()) o["detail"] = t.detail;
    o["target"] = t.target;
    out.push_back(std::move(o));
  }
  return out;
}

frame legion_tasks_frame(const task_catalogue& catalogue) {
  ordered message;
  message["type"] = "legion-tasks";
  message["tasks"] = legion_tasks_message(catalogue);
  return make_frame(message);
}

frame progress_frame(const progress_entry& e, const nlohmann::json* ack) {
  ordered message;
  message["type"] = "progress";
  message["member"] = e.member;
  message["task"] = e.task;
  message["period"] = e.period;
  message["value"] = e.value;
  // The ack is copied as given: a sequence number 7 becomes `"ack":7`. With a null pointer the key
  // is absent, so the sender's frame and the one for the others have to be built separately.
  if (ack) message["ack"] = *ack;
  return make_frame(message);
}

// `resets` and `roster` must be set, as they are dereferenced unchecked, and with a non-empty
// roster so must both callbacks, since calling an empty std::function throws. Only `catalogue` may
// be null.
frame hello_frame(const hello_contents& h) {
  ordered hello;
  hello["type"] = "hello";
  hello["serverTime"] = h.server_time;
  hello["resets"] = {{"timeZone", h.resets->time_zone},
                     {"dailyHour", h.resets->daily_hour},
                     {"weeklyDay", h.resets->weekly_day},
                     {"weeklyHour", h.resets->weekly_hour}};
  hello["me"] = h.me;
  // ordered_json keeps its fields in a vector, so adding a key to `hello` can move the values
  // already there. Each of these references is valid only until the next new key: fill one list
  // completely before starting another.
  auto& members = hello["members"] = ordered::array();
  for (const auto& m : *h.roster)
    members.push_back(member_message(m, h.activity(m.id)));
  auto& progress = hello["progress"] = ordered::array();
  for (const auto& e : h.progress) {
    ordered p;
    p["member"] = e.member;
    p["task"] = e.task;
    p["period"] = e.period;
    p["value"] = e.value;
    progress.push_back(std::move(p));
  }
  auto& online = hello["online"] = ordered::array();
  // Walks the roster, not the connections, so the ids come out in roster order and nobody outside
  // the roster is listed.
  for (const auto& m : *h.roster) {
    if (h.online(m.id)) online.push_back(m.id);
  }
  hello["reminders"] = h.reminders;
  if (h.catalogue != nullptr) hello["legionTasks"] = legion_tasks_message(*h.catalogue);
  return make_frame(hello);
}

} // namespace tavrell
