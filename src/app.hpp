#pragma once
// The desktop host: start-up in order, the setup step, second launches, exit.
#include "core/page_table.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>

namespace tavrell {

struct run_options {
  const page_set::table* pages = nullptr;                // default: the embedded page set
  std::optional<std::span<const std::uint8_t>> icon_png; // default: the embedded icon
  std::ostream* errors = nullptr;                        // default: std::cerr
  std::function<void(int)> end_process;                  // default: std::exit
  std::ostream* output = nullptr;                        // default: std::cout (--version)
};

// Runs the program on `p` and returns the process's exit code.
int run(platform::platform& p, run_options options = {});

} // namespace tavrell
