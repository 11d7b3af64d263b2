/*
 * Answers which tasks exist and which are in use, by joining the fixed table model::k_tasks with
 * the legion's own list. The free functions see the table alone; the catalogue's lookups try it
 * first, then the legion's tasks, and turn both into a task_def so callers treat them alike.
 * Retirement hides a legion task from edits and section lists, while its past values can still be
 * resolved.
 */
#include "legion/catalogue.hpp"

#include "model_tables.hpp"

#include <algorithm>

namespace tavrell {

std::string_view freq_name(freq f) {
  switch (f) {
  case freq::daily:
    return "daily";
  case freq::weekly:
    return "weekly";
  case freq::once:
    return "once";
  }
  return "once";
}

std::optional<freq> freq_from_name(std::string_view name) {
  if (name == "daily") return freq::daily;
  if (name == "weekly") return freq::weekly;
  if (name == "once") return freq::once;
  return std::nullopt;
}

std::span<const task_def> tasks() {
  return model::k_tasks;
}

const task_def* task_by_id(std::string_view id) {
  // A few dozen entries at most: a linear scan is as fast as a map and needs no start-up.
  for (const auto& t : model::k_tasks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

const legion_task* task_catalogue::legion_task_by_id(std::string_view id) const {
  const auto it =
      std::find_if(m_legion.begin(), m_legion.end(), [&](const auto& t) { return t.id == id; });
  return it == m_legion.end() ? nullptr : &*it;
}

std::optional<task_def> task_catalogue::find_any(std::string_view id) const {
  if (const auto* t = task_by_id(id)) return *t;
  if (const auto* t = legion_task_by_id(id)) {
    // A legion task keeps its section as text, which must be one of the three names freq_from_name
    // knows for there to be a value to take here.
    return task_def{t->id, *freq_from_name(t->section), t->target};
  }
  return std::nullopt;
}

std::optional<task_def> task_catalogue::find_active(std::string_view id) const {
  if (const auto* t = task_by_id(id)) return *t;
  const auto* t = legion_task_by_id(id);
  if (!t || t->retired_at) return std::nullopt;
  return task_def{t->id, *freq_from_name(t->section), t->target};
}

std::vector<task_def> task_catalogue::section_now(freq section) const {
  std::vector<task_def> out;
  for (const auto& t : tasks()) {
    if (t.section == section) out.push_back(t);
  }
  for (const auto& t : m_legion) {
    // Sections are compared by name: freq::daily matches a stored "daily".
    if (t.section == freq_name(section) && !t.retired_at) out.push_back({t.id, section, t.target});
  }
  return out;
}

std::size_t task_catalogue::active_legion_count() const {
  return static_cast<std::size_t>(
      std::count_if(m_legion.begin(), m_legion.end(), [](const auto& t) { return !t.retired_at; }));
}

} // namespace tavrell
