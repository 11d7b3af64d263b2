#pragma once
// The task catalogue as the server needs it: ids, sections and targets. The client holds the
// labels of the built-in tasks; on the wire a task is only its id. The built-in table is
// generated at build time from the pages' ui/model/catalogue.json (tools/model-tables.mjs).
//
// A legion adds its own tasks at run time (officers, stored in the database): `task_catalogue`
// puts them after the built-in tasks of their section, and every rule that walks the tasks
// (accepting an edit, counting a period, the reminders) reads that one list.
#include "store/store.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrell {

enum class freq { daily, weekly, once };

std::string_view freq_name(freq f);
std::optional<freq> freq_from_name(std::string_view name);

struct task_def {
  std::string_view id;
  freq section;
  int target;
};

std::span<const task_def> tasks();
const task_def* task_by_id(std::string_view id);

// A legion task's id is this prefix and the store's sequence number; a catalogue id always
// holds a dot, so the two never meet.
inline constexpr std::string_view k_legion_task_prefix = "legion-";

// The built-in catalogue plus the legion's tasks. Views (task_def) into legion tasks stay
// valid until the catalogue is changed.
class task_catalogue {
public:
  task_catalogue() = default;
  explicit task_catalogue(std::vector<legion_task> legion) : m_legion(std::move(legion)) {}

  // A task that takes edits now: a built-in task or a legion task not retired.
  std::optional<task_def> find_active(std::string_view id) const;
  // Any task that ever existed, retired ones included (the history reads their values).
  std::optional<task_def> find_any(std::string_view id) const;
  // A section's tasks in use at `at_ms`, built-in first then the legion's in creation order.
  // A legion task counts from its creation's period on, and no longer from its retirement's:
  // `period_of` gives the start (day number) of the period holding an instant.
  template <class PeriodOf>
  std::vector<task_def> section_at(freq section, std::int64_t period_start,
                                   const PeriodOf& period_of) const {
    std::vector<task_def> out;
    for (const auto& t : tasks()) {
      if (t.section == section) out.push_back(t);
    }
    for (const auto& t : m_legion) {
      if (t.section != freq_name(section) || period_of(t.created_at) > period_start) continue;
      if (t.retired_at && period_of(*t.retired_at) <= period_start) continue;
      out.push_back({t.id, section, t.target});
    }
    return out;
  }
  // A section's tasks in use now.
  std::vector<task_def> section_now(freq section) const;

  const std::vector<legion_task>& legion() const { return m_legion; }
  std::vector<legion_task>& legion() { return m_legion; }
  const legion_task* legion_task_by_id(std::string_view id) const;
  std::size_t active_legion_count() const;

private:
  std::vector<legion_task> m_legion; // in creation order
};

} // namespace tavrell
