#pragma once
// The whole server for one configuration: run() blocks until SIGINT or SIGTERM.
#include "config.hpp"

namespace tavrell {

// Returns the process exit code; start-up failures are printed in French.
int run_server(const config& c);

} // namespace tavrell
