#pragma once
// The task catalogue as the server needs it: ids, sections and targets. The client holds the
// labels; on the wire a task is only its id. The table is generated at build time from the
// pages' ui/model/catalogue.json (tools/model-tables.mjs).
#include <span>
#include <string_view>

namespace tavrell {

enum class freq { daily, weekly, once };

struct task_def {
  std::string_view id;
  freq section;
  int target;
};

std::span<const task_def> tasks();
const task_def* task_by_id(std::string_view id);

} // namespace tavrell
