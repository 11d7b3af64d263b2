#pragma once
// Start-up milestones on the standard error, for whoever measures where the launch time goes:
// TAVRELL_STARTUP_TRACE=1 prints "startup <ms since the epoch> <what>", in the same clock as a
// page's performance.timeOrigin + performance.now(). Silent (one cached look-up) otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tavrell::startup_trace {

inline bool enabled() {
  static const bool on = [] {
    const char* v = std::getenv("TAVRELL_STARTUP_TRACE");
    return v != nullptr && *v != '\0' && *v != '0';
  }();
  return on;
}

inline void mark(const char* what) {
  if (!enabled()) return;
  using namespace std::chrono;
  const auto ms = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  std::fprintf(stderr, "startup %lld.%03lld %s\n", static_cast<long long>(ms / 1000),
               static_cast<long long>(ms % 1000), what);
}

} // namespace tavrell::startup_trace
