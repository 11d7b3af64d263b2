#include "legion/catalogue.hpp"

#include "model_tables.hpp"

namespace tavrell {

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

} // namespace tavrell
