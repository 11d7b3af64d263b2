/*
 * Runs the live side of the notebook: it admits connections, carries out their commands and tells
 * the others what changed. A connection is registered by enter(), proves its member with a ticket
 * or a token in authenticate(), and receives broadcasts only after join(). Roster, activity and
 * task catalogue are held in memory, and edits, roster changes and task changes reach that copy
 * and the pages only once the store reports success. Store callbacks hold connections weakly and
 * check their state again, because a page may have left meanwhile. History requests wait in a
 * queue answered one at a time, so that other work gets its turn between them.
 */
#include "legion/legion.hpp"

#include "base/crypto.hpp"
#include "legion/history.hpp"
#include "legion/messages.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace tavrell {
namespace {

using json = nlohmann::json;
std::int64_t system_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A value as the client sends it, rounded halves up and limited to 0…target; nothing when
// the field is no number.
std::optional<std::int64_t> clamped_value(const json& v, int target) {
  // is_number_integer() is true for unsigned values too, so they are taken first: 2^63 read as
  // signed would turn negative and end up as 0 instead of the target.
  if (v.is_number_unsigned()) {
    return std::min<std::uint64_t>(v.get<std::uint64_t>(), static_cast<std::uint64_t>(target));
  }
  if (v.is_number_integer()) return std::clamp<std::int64_t>(v.get<std::int64_t>(), 0, target);
  if (v.is_number_float()) {
    // 2.5 becomes 3 and -0.5 becomes 0. The finite check must come before the cast, since NaN
    // passes through clamp and converting it to an integer is undefined.
    const double d = std::floor(v.get<double>() + 0.5);
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<std::int64_t>(std::clamp(d, 0.0, static_cast<double>(target)));
  }
  return std::nullopt;
}

// A missing field and one of another type both give an empty string, so callers handle the two
// alike.
std::string field_text(const json& msg, const char* name) {
  const auto it = msg.find(name);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A label or detail as an officer typed it, without surrounding spaces; nothing when it is no
// valid UTF-8, holds a control character, or has more than `most` characters (or none, unless
// `may_be_empty`).
std::optional<std::string> clean_text(const json& v, std::size_t most, bool may_be_empty) {
  // An absent field reaches this function as null, so an optional detail may simply be left out.
  if (v.is_null() && may_be_empty) return std::string();
  if (!v.is_string()) return std::nullopt;
  // nlohmann's parser has already refused invalid UTF-8, so code points are counted by their
  // lead bytes.
  const auto& text = v.get_ref<const std::string&>();
  // Only plain spaces are trimmed. A tab at either end stays and is refused below as a control
  // character.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    if (may_be_empty) return std::string();
    return std::nullopt;
  }
  auto out = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x20 || b == 0x7f) return std::nullopt;
    // U+0080…U+009F (C1 controls) are C2 80…C2 9F.
    if (b == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xa0) {
      return std::nullopt;
    }
    // Continuation bytes have the form 10xxxxxx and are not counted: "é" is C3 A9, two bytes but
    // one character.
    if ((b & 0xc0) != 0x80) ++chars;
  }
  if (chars > most) return std::nullopt;
  return out;
}

// A missing or non-integer field gives `fallback`; an integer is brought into 1…most, so 0 and -5
// both become 1.
int requested(const json& request, const char* name, int fallback, int most) {
  const auto it = request.find(name);
  if (it == request.end() || !it->is_number_integer()) return fallback;
  // 2^63 and more arrive unsigned: read as signed they would wrap to a negative count.
  if (it->is_number_unsigned()) {
    return static_cast<int>(
        std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1, static_cast<std::uint64_t>(most)));
  }
  return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 1, most));
}

// Unlike a progress value, a target out of range is refused rather than limited, and 3.0 is
// refused because it is no integer in JSON terms. An unsigned value from 2^63 up wraps to a
// negative one here and fails the lower bound.
std::optional<int> legion_target(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  const auto n = v.get<std::int64_t>();
  if (n < 1 || n > k_max_legion_task_target) return std::nullopt;
  return static_cast<int>(n);
}

} // namespace

// Without a clock the system time is used; passing one lets the caller decide what "now" is for
// periods, tickets and activity. The store is held by reference and must outlive this object.
legion::legion(store& db, schedule resets, clock_fn clock)
    : m_store(db), m_schedule(std::move(resets)), m_clock(clock ? std::move(clock) : system_now) {}

// ---- roster ----------------------------------------------------------------------------

void legion::load_roster() {
  // Needed before connections are admitted: authentication looks members up in this copy, so with
  // an empty roster each ticket or token would be refused.
  m_roster = m_store.active_members();
  m_activity = m_store.activity();
  m_catalogue = task_catalogue(m_store.legion_tasks());
}

// Returns a copy, and default values for a member without activity, without adding an entry.
member_activity legion::activity_of(const std::string& member) const {
  const auto it = m_activity.find(member);
  return it == m_activity.end() ? member_activity{} : it->second;
}

// The pointer leads into m_roster and is void once apply_roster() replaces it, so it must not be
// kept for a later store callback; keep the id instead.
const member_record* legion::find_member(std::string_view id) const {
  for (const auto& m : m_roster) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Nothing changes in memory if the save fails. `done` runs in both cases and is not told which one
// it was.
void legion::apply_roster(std::vector<member_record> next, std::function<void()> done) {
  m_store.save_roster(std::move(next), [this, done = std::move(done)](bool ok) {
    if (!ok) {
      if (done) done();
      return;
    }
    // Read back what was committed: the store keeps a member's registration across
    // removals and sign-ins that raced with this save.
    auto previous = std::move(m_roster);
    // Replaced before the loop below, so that detach() no longer finds a departed member and
    // neither records nor announces them as offline; the removal frame says it instead.
    m_roster = m_store.active_members();
    for (const auto& m : previous) {
      if (find_member(m.id)) continue;
      m_outside_online.erase(m.id);
      // Iterates over a copied list, because detach() erases from m_connections.
      for (auto& c : connections_where([&](const connection& x) { return x.m_member == m.id; })) {
        detach(*c);
        c->m_state = connection::state::ended;
        c->close(k_close_refused, "departed");
      }
      m_open_by_member.erase(m.id);
      broadcast(member_removed_frame(m.id));
    }
    // New members have no old record and changed ones differ from theirs; both are sent whole, and
    // unchanged ones are skipped.
    for (const auto& m : m_roster) {
      const auto old = std::find_if(previous.begin(), previous.end(),
                                    [&](const member_record& p) { return p.id == m.id; });
      if (old != previous.end() && *old == m) continue;
      broadcast(member_frame(m, activity_of(m.id)));
    }
    if (done) done();
  });
}

void legion::issue_ticket(const std::string& member,
                          std::function<void(std::optional<std::string>)> done) {
  if (!find_member(member)) {
    done(std::nullopt);
    return;
  }
  // The store receives only the hash. The ticket itself is handed to `done`, and only after the
  // save, so nobody gets one that cannot be redeemed yet.
  auto ticket = random_token();
  const auto now = m_clock();
  m_store.add_ticket(sha256(ticket), member, now + k_ticket_lifetime_ms, now,
                     [ticket, done = std::move(done)](bool ok) {
                       done(ok ? std::optional<std::string>(ticket) : std::nullopt);
                     });
}

// ---- connections -----------------------------------------------------------------------

void legion::enter(connection& c) {
  // m_all holds plain pointers from before authentication on, so leave() must run before the
  // connection is destroyed.
  m_all.insert(&c);
}

// Also works for a connection that never joined: detach() then finds nothing to undo.
void legion::leave(connection& c) {
  detach(c);
  m_all.erase(&c);
}

// Takes a connection out of the broadcasts and counts down its member's open windows. With two
// windows open, the first to go brings the count from 2 to 1 and stops there; the second reaches
// 0, and the member's departure is recorded and told.
void legion::detach(connection& c) {
  // Logout, removal from the roster and leave() can each come here for the same connection. Only
  // the first call finds it, so the count drops once for each join().
  if (m_connections.erase(&c) == 0) return;
  auto it = m_open_by_member.find(c.m_member);
  if (it == m_open_by_member.end()) return;
  if (--it->second > 0) return;
  m_open_by_member.erase(it);
  if (!find_member(c.m_member)) return;
  record_online(c.m_member);
  tell_seen(c.m_member);
  // The member may still be present from outside, in which case the pages must keep showing them
  // online.
  if (m_outside_online.count(c.m_member)) return;
  broadcast(presence_frame(c.m_member, false));
}

// The list shares ownership, so callers can detach and close its connections while looping over
// it.
std::vector<std::shared_ptr<connection>>
legion::connections_where(const std::function<bool(const connection&)>& pick) const {
  std::vector<std::shared_ptr<connection>> out;
  for (auto* c : m_connections) {
    if (pick(*c)) out.push_back(c->shared_from_this());
  }
  return out;
}

// Uses m_all, so connections that have not authenticated yet are closed too. They are collected
// first, so the closing loop does not depend on the set staying unchanged.
void legion::close_all(std::uint16_t code, std::string_view reason) {
  std::vector<std::shared_ptr<connection>> all;
  for (auto* c : m_all)
    all.push_back(c->shared_from_this());
  for (auto& c : all)
    c->close(code, reason);
}

// Presence has two independent sources, open windows and the outside set; either is enough.
bool legion::is_online(const std::string& member) const {
  return m_open_by_member.count(member) > 0 || m_outside_online.count(member) > 0;
}

// Reaches joined connections only. With a null `except` none is left out.
void legion::broadcast(const frame& f, const connection* except) {
  for (auto* c : m_connections) {
    if (c != except) c->send(f);
  }
}

void legion::send_error(connection& c, std::string_view message) {
  c.send(error_frame(message));
}

void legion::receive(const std::shared_ptr<connection>& c, std::string_view text) {
  // While a ticket is being redeemed, further messages are dropped, so a second auth cannot start;
  // after a logout or refusal nothing more is accepted.
  if (c->m_state == connection::state::ended || c->m_state == connection::state::authenticating) {
    return;
  }
  // Parsing without exceptions: invalid JSON comes back as a discarded value. Before
  // authentication it closes the connection, afterwards it is ignored.
  const auto msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    if (c->m_state == connection::state::awaiting_auth) c->close(k_close_policy, "auth attendue");
    return;
  }
  const auto type = field_text(msg, "type");
  if (c->m_state == connection::state::awaiting_auth) {
    if (type == "auth") {
      authenticate(c, msg);
    } else {
      c->m_state = connection::state::ended;
      c->close(k_close_policy, "auth attendue");
    }
    return;
  }
  if (type == "set") {
    handle_set(c, msg);
  } else if (type == "logout") {
    handle_logout(c);
  } else if (type == "reminders") {
    handle_reminders(c, msg);
  } else if (type == "history") {
    ask_history(c, msg);
  } else if (type == "legion-task-add" || type == "legion-task-edit" ||
             type == "legion-task-retire") {
    handle_legion_task(c, type, msg);
  }
  // Anything else (a repeated auth, an unknown type) is ignored, as the client does.
}

// A ticket is exchanged for a new session token, with the answer arriving later from the store; a
// token resumes its session at once. If both are sent, the ticket decides and the token is not
// looked at.
void legion::authenticate(const std::shared_ptr<connection>& c, const json& msg) {
  const auto ticket = field_text(msg, "ticket");
  const auto token = field_text(msg, "token");
  if (!ticket.empty()) {
    c->m_state = connection::state::authenticating;
    // Made here so that the store gets only its hash, while the callback can send the token itself
    // to the page.
    auto new_token = random_token();
    std::weak_ptr<connection> weak = c;
    m_store.redeem_ticket(sha256(ticket), sha256(new_token), m_clock(),
                          [this, weak, new_token](std::optional<redeemed_ticket> r) {
                            auto c = weak.lock();
                            // The page may have gone or been ended while the store was working, so
                            // the state is checked again before anything is sent.
                            if (!c || c->m_state != connection::state::authenticating) return;
                            if (!r) {
                              c->m_state = connection::state::ended;
                              c->close(k_close_refused, "ticket refusé ou expiré");
                              return;
                            }
                            // Looked up afresh, since the member may have left the roster after
                            // the ticket was issued. The cast only allows the registration flag to
                            // be set in m_roster.
                            auto* m = const_cast<member_record*>(find_member(r->member));
                            if (!m) {
                              c->m_state = connection::state::ended;
                              c->close(k_close_refused, "departed");
                              return;
                            }
                            c->send(session_frame(new_token));
                            if (!m->registered) {
                              m->registered = true;
                              // This connection has not joined yet and so misses the broadcast; it
                              // finds the new flag in the roster of its hello frame.
                              broadcast(member_frame(*m, activity_of(m->id)));
                            }
                            join(c, r->member, r->session_id);
                          });
    return;
  }
  if (!token.empty()) {
    const auto s = m_store.find_session(sha256(token));
    // Ended is the default for the refusals below; join() sets the state to ready when the session
    // is accepted.
    c->m_state = connection::state::ended;
    if (!s) {
      c->close(k_close_refused, "jeton inconnu");
    } else if (s->ended) {
      c->close(k_close_refused, "logout");
    } else if (!find_member(s->member)) {
      c->close(k_close_refused, "departed");
    } else {
      join(c, s->member, s->id);
    }
    return;
  }
  c->m_state = connection::state::ended;
  c->close(k_close_refused, "ni ticket ni jeton");
}

// Makes an authenticated connection live: it is counted, the others are told, and it gets the full
// state in a hello frame.
void legion::join(const std::shared_ptr<connection>& c, const std::string& member,
                  std::int64_t session) {
  c->m_state = connection::state::ready;
  c->m_member = member;
  c->m_session = session;
  // Must be read before the count goes up, or the member would already look online and the others
  // would not be told. A second window therefore causes no presence frame.
  const bool was_online = is_online(member);
  m_connections.insert(c.get());
  ++m_open_by_member[member];
  // Stored at once too, so a server that stops without closing still knows the member came.
  record_online(member);
  if (!was_online) {
    broadcast(presence_frame(member, true), c.get());
  }

  const auto now = m_clock();
  // Roster, reset configuration and catalogue are passed as pointers to the members of this
  // object, so the frame is built before anything can change them.
  hello_contents hello;
  hello.server_time = now;
  hello.resets = &m_schedule.config();
  hello.me = member;
  hello.roster = &m_roster;
  hello.activity = [this](const std::string& id) { return activity_of(id); };
  hello.online = [this](const std::string& id) { return is_online(id); };
  // The views point into m_roster. They serve to leave out stored progress of members who are no
  // longer in the roster.
  std::set<std::string_view> ids;
  for (const auto& m : m_roster)
    ids.insert(m.id);
  for (auto& e : m_store.progress_for({m_schedule.period_key(freq::daily, now),
                                       m_schedule.period_key(freq::weekly, now), "once"})) {
    if (ids.count(e.member)) hello.progress.push_back(std::move(e));
  }
  hello.reminders = activity_of(member).reminders;
  hello.catalogue = &m_catalogue;
  c->send(hello_frame(hello));
}

void legion::handle_set(const std::shared_ptr<connection>& c, const json& msg) {
  // A retired legion task is refused like an unknown one: its values stay for the history.
  const auto task = m_catalogue.find_active(field_text(msg, "task"));
  if (!task) {
    send_error(*c, "Tâche inconnue : rien n'a été enregistré.");
    return;
  }
  // A missing value arrives as null and is refused, while a number out of range is adjusted: 9 for
  // a target of 5 is stored as 5.
  const auto value = clamped_value(msg.value("value", json()), task->target);
  if (!value) {
    send_error(*c, "Valeur invalide : rien n'a été enregistré.");
    return;
  }
  // The sender's number goes back with the acknowledgement, so the page can match it to its edit;
  // without one the acknowledgement is just true.
  const auto seq = msg.find("seq");
  commit_edit(c, c->m_member, *task, *value,
              seq != msg.end() && seq->is_number() ? json(*seq) : json(true));
}

// An edit with no connection behind it: unknown tasks or members are ignored silently, and no page
// gets an acknowledgement.
void legion::edit(const std::string& member, std::string_view task_id, std::int64_t value) {
  const auto task = m_catalogue.find_active(task_id);
  if (!task || !find_member(member)) return;
  commit_edit(nullptr, member, *task, std::clamp<std::int64_t>(value, 0, task->target), true);
}

// Stores a value already limited to the task's range, then tells the pages. The period is fixed
// from the time of the request, so an edit made just before a reset keeps its period even if the
// store answers after it.
void legion::commit_edit(const std::shared_ptr<connection>& origin, const std::string& member,
                         const task_def& task, std::int64_t value, json ack) {
  const auto now = m_clock();
  progress_entry entry{member, std::string(task.id), m_schedule.period_key(task.section, now),
                       value};
  std::weak_ptr<connection> weak = origin;
  // The entry is moved into the store, so the callback keeps its own copy for the frames.
  auto told = entry;
  m_store.set_progress(
      std::move(entry), now,
      [this, weak, told = std::move(told), ack = std::move(ack), member, now](bool ok) {
        auto c = weak.lock();
        if (!ok) {
          if (c && c->m_state == connection::state::ready) {
            // Closing makes the client reconnect and send its unacknowledged edit
            // again.
            send_error(*c, "Enregistrement impossible : nouvel essai en cours.");
            c->close(k_close_internal, "store");
          }
          return;
        }
        // Only the sender's frame carries the acknowledgement, and the broadcast leaves the sender
        // out. An edit without origin has a null `c` here, so its broadcast goes to everyone
        // joined.
        if (c && c->m_state == connection::state::ready) {
          c->send(progress_frame(told, &ack));
        }
        broadcast(progress_frame(told), c.get());
        auto& a = m_activity[member];
        // max keeps the time from moving back when an edit with an earlier time is confirmed
        // later.
        a.last_edit = std::max(a.last_edit.value_or(now), now);
        auto& last_told = m_edit_told[member];
        // Limits how often one member's edits cause a seen frame; 0 means none was sent for an
        // edit yet. Edits in between still update last_edit, which the next frame carries.
        if (last_told == 0 || now - last_told >= k_seen_edit_interval_ms) {
          last_told = now;
          tell_seen(member);
        }
      });
}

// ---- the legion's own tasks -------------------------------------------------------------

void legion::handle_legion_task(const std::shared_ptr<connection>& c, std::string_view type,
                                const json& msg) {
  // Looked up in the roster for each message, so an officer who loses the rank loses this right
  // without reconnecting.
  const auto* me = find_member(c->m_member);
  if (!me || !me->officer) {
    send_error(*c, "Réservé aux officiers : rien n'a été modifié.");
    return;
  }
  const std::weak_ptr<connection> weak = c;
  // Returns true when the save failed, after telling the sender if still connected, so that
  // callbacks can stop with one test.
  const auto failed = [this, weak](bool ok) {
    if (ok) return false;
    if (auto c = weak.lock(); c && c->m_state == connection::state::ready) {
      send_error(*c, "Enregistrement impossible : réessaie plus tard.");
    }
    return true;
  };

  legion_task task;
  if (type != "legion-task-add") {
    const auto* known = m_catalogue.legion_task_by_id(field_text(msg, "id"));
    // Retirement is final here: a retired task can be neither edited nor retired again.
    if (!known || known->retired_at) {
      send_error(*c, "Tâche de la légion inconnue ou retirée : rien n'a été modifié.");
      return;
    }
    // Starting from the known task keeps its id, section and creation time; an edit changes only
    // label, detail and target, and a "freq" sent with it has no effect.
    task = *known;
    if (type == "legion-task-retire") {
      const auto now = m_clock();
      m_store.retire_legion_task(task.id, now, [this, failed, task, now](bool ok) mutable {
        if (failed(ok)) return;
        // The list is copied when the store answers, not when the request came, so tasks added
        // meanwhile are not lost. The retired task stays in it with its time, as the history still
        // needs it.
        auto next = m_catalogue.legion();
        for (auto& t : next) {
          if (t.id == task.id) t.retired_at = now;
        }
        legion_tasks_changed(std::move(next));
      });
      return;
    }
  } else {
    const auto section = freq_from_name(field_text(msg, "freq"));
    if (!section) {
      send_error(*c, "Section inconnue : rien n'a été modifié.");
      return;
    }
    task.section = freq_name(*section);
  }

  // Fields are checked in turn and the first invalid one is answered; nothing has been stored by
  // then.
  const auto label = clean_text(msg.value("label", json()), k_max_legion_task_label, false);
  if (!label) {
    send_error(*c, "Intitulé invalide : de 1 à " + std::to_string(k_max_legion_task_label) +
                       " caractères, sans saut de ligne.");
    return;
  }
  const auto detail = clean_text(msg.value("detail", json()), k_max_legion_task_detail, true);
  if (!detail) {
    send_error(*c, "Détail invalide : " + std::to_string(k_max_legion_task_detail) +
                       " caractères au plus, sans saut de ligne.");
    return;
  }
  const auto target = legion_target(msg.value("target", json()));
  if (!target) {
    send_error(*c, "Objectif invalide : un nombre entier de 1 à " +
                       std::to_string(k_max_legion_task_target) + ".");
    return;
  }
  task.label = *label;
  task.detail = *detail;
  task.target = *target;

  if (type == "legion-task-edit") {
    m_store.edit_legion_task(task, [this, failed, task](bool ok) {
      if (failed(ok)) return;
      auto next = m_catalogue.legion();
      for (auto& t : next) {
        if (t.id == task.id) t = task;
      }
      legion_tasks_changed(std::move(next));
    });
    return;
  }
  // Adds still on their way to the disk count too, so that two officers at once cannot pass
  // the limit together.
  if (m_catalogue.active_legion_count() + m_legion_tasks_adding >= k_max_legion_tasks) {
    send_error(*c, std::to_string(k_max_legion_tasks) +
                       " tâches de la légion au plus : retires-en une avant d'en ajouter.");
    return;
  }
  task.created_at = m_clock();
  ++m_legion_tasks_adding;
  m_store.add_legion_task(task, [this, failed](std::optional<legion_task> made) {
    // Released before the result is looked at, so a failed add does not keep its place under the
    // limit.
    --m_legion_tasks_adding;
    if (failed(made.has_value())) return;
    auto next = m_catalogue.legion();
    // What the store returned is added, not the task as it was sent.
    next.push_back(std::move(*made));
    legion_tasks_changed(std::move(next));
  });
}

// Rebuilds the catalogue from the full list and sends it whole to the joined pages, so they need
// not apply single changes.
void legion::legion_tasks_changed(std::vector<legion_task> next) {
  m_catalogue = task_catalogue(std::move(next));
  broadcast(legion_tasks_frame(m_catalogue));
}

// Memory is updated without waiting, and a failed save is ignored: presence is recorded again at
// the next join or last window closed.
void legion::record_online(const std::string& member) {
  const auto now = m_clock();
  m_activity[member].last_online = now;
  m_store.mark_online(member, now, [](bool) {});
}

void legion::tell_seen(const std::string& member) {
  broadcast(seen_frame(member, activity_of(member)));
}

// A message without a boolean "enabled" is ignored without an answer.
void legion::handle_reminders(const std::shared_ptr<connection>& c, const json& msg) {
  const auto enabled = msg.find("enabled");
  if (enabled == msg.end() || !enabled->is_boolean()) return;
  const bool on = enabled->get<bool>();
  const auto member = c->m_member;
  m_store.set_reminders(
      member, on, [this, member, on, weak = std::weak_ptr<connection>(c)](bool ok) {
        if (!ok) {
          if (auto c = weak.lock(); c && c->m_state == connection::state::ready) {
            send_error(*c, "Enregistrement impossible : réessaie plus tard.");
          }
          return;
        }
        m_activity[member].reminders = on;
        // Every window of the member follows, the sender's included.
        const auto f = reminders_frame(on);
        for (auto& x : connections_where([&](const connection& x) { return x.m_member == member; }))
          x->send(f);
      });
}

void legion::handle_logout(const std::shared_ptr<connection>& c) {
  // Set at once, so further messages from this page are dropped while the store ends the session.
  c->m_state = connection::state::ended;
  const auto session = c->m_session;
  // Closes the session's windows whatever the store answered, the sender's included, since it is
  // still among the joined ones. Other sessions of the same member stay open.
  m_store.end_session(session, [this, session](bool) {
    for (auto& other :
         connections_where([session](const connection& x) { return x.m_session == session; })) {
      other->m_state = connection::state::ended;
      detach(*other);
      other->close(k_close_refused, "logout");
    }
  });
}

void legion::ask_history(const std::shared_ptr<connection>& c, json request) {
  // One budget per member, shared by their windows and created at the first request; reconnecting
  // does not renew it.
  auto& member =
      m_history_budgets.try_emplace(c->m_member, k_history_member_rate, k_history_member_burst)
          .first->second;
  // The connection's budget is asked first; when it refuses, the member's is not touched.
  if (!c->m_history_budget.allow() || !member.allow()) {
    const auto who = request.find("member");
    c->send(history_refused_frame(who != request.end() && who->is_string() ? &*who : nullptr,
                                  "rate-limited"));
    return;
  }
  m_history_queue.emplace_back(c, std::move(request));
  // At most one posted turn is pending at a time; it will reach this request through the queue.
  if (m_history_turn) return;
  m_history_turn = true;
  boost::asio::post(m_store.owner(), [this] { answer_next_history(); });
}

void legion::answer_next_history() {
  // Cleared before the early returns, so that the next request can post a turn again once the
  // queue is empty.
  m_history_turn = false;
  if (m_history_queue.empty()) return;
  auto [weak, request] = std::move(m_history_queue.front());
  m_history_queue.pop_front();
  // A request whose page has left is dropped without reading the store.
  if (auto c = weak.lock(); c && c->m_state == connection::state::ready) {
    answer_history(*c, request);
  }
  if (m_history_queue.empty()) return;
  // Back of the line: what became ready meanwhile (a commit to acknowledge) goes first.
  m_history_turn = true;
  boost::asio::post(m_store.owner(), [this] { answer_next_history(); });
}

void legion::answer_history(connection& c, const json& request) {
  const auto who = request.find("member");
  // Points into `request`, which the caller keeps alive until the frame has been built.
  const json* named = who != request.end() && who->is_string() ? &*who : nullptr;
  if (named == nullptr || !find_member(named->get<std::string>())) {
    c.send(history_refused_frame(named, "unknown-member"));
    return;
  }
  c.send(history_frame(
      named, history_of(m_store, m_schedule, m_catalogue, named->get<std::string>(), now(),
                        requested(request, "days", k_history_days, k_history_max_days),
                        requested(request, "weeks", k_history_weeks, k_history_max_weeks))));
}

// Pages are told only when the combined presence changes: a member with a window open who goes
// offline outside stays online, and nothing is sent.
void legion::set_outside_presence(const std::string& member, bool online) {
  if (!find_member(member)) return;
  const bool before = is_online(member);
  if (online) {
    m_outside_online.insert(member);
  } else {
    m_outside_online.erase(member);
  }
  if (before == is_online(member)) return;
  broadcast(presence_frame(member, online));
}

} // namespace tavrell
