#pragma once
// The outcome of the last roster sync with Discord, for the log, /healthz and the sign-in's
// own error pages. Read and written on the server's one network thread.
#include <chrono>
#include <cstddef>
#include <string>

namespace tavrell {

struct sync_status {
  enum class outcome { none, ok, failed };
  bool followed = false; // a bot follows the guild: there are syncs to report
  outcome last = outcome::none;
  std::chrono::system_clock::time_point at{};
  std::size_t members = 0; // how many the last good sync found
  // French: what Discord answered and which setting to check. Never a secret.
  std::string error;
  // Discord does not know the guild, or the bot is not in it: every sign-in would be refused
  // as "not a member" although the fault is the legion's set-up.
  bool guild_unreachable = false;
};

} // namespace tavrell
