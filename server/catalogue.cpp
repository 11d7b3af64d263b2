/*
 * Holds the fixed task table and gives read access to it, whole as a span or one entry by id.
 */
#include "catalogue.hpp"

#include <array>

namespace tavrell {
namespace {

// The size is part of the type and written by hand: an extra row does not compile, a missing one
// leaves an empty entry at the end.
constexpr std::array<task_def, 19> k_tasks{{
    {"daily.duty", freq::daily, 1},
    {"daily.shugo", freq::daily, 2},
    {"daily.nightmare", freq::daily, 2},
    {"daily.odyle-dungeons", freq::daily, 1},
    {"weekly.abyss-quests", freq::weekly, 1},
    {"weekly.altgard-quests", freq::weekly, 1},
    {"weekly.odyle-bought", freq::weekly, 20},
    {"weekly.odyle-crafted", freq::weekly, 20},
    {"weekly.daily-dungeons", freq::weekly, 14},
    {"weekly.fissure-tickets", freq::weekly, 21},
    {"weekly.instant-clear", freq::weekly, 21},
    {"weekly.season-missions", freq::weekly, 1},
    {"weekly.ascension", freq::weekly, 1},
    {"once.explore-asmodian", freq::once, 1},
    {"once.explore-elyos", freq::once, 1},
    {"once.green-quests", freq::once, 1},
    {"once.orb-chests", freq::once, 10},
    {"once.abyss-feathers", freq::once, 1},
    {"once.other-feathers", freq::once, 1},
}};

} // namespace

std::span<const task_def> tasks() {
  return k_tasks;
}

// Matches the id exactly and gives nullptr for an unknown one. The pointer leads into the constant
// table, so it stays valid for the whole run.
const task_def* task_by_id(std::string_view id) {
  // Nineteen entries: a linear scan is as fast as a map and needs no start-up.
  for (const auto& t : k_tasks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

} // namespace tavrell
