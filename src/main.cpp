// Entry point: the backend built for this system supplies the platform (on Windows it reads
// its own wide command line and ignores argc/argv).
#include "app.hpp"
#include "core/startup_trace.hpp"

int main(int argc, char** argv) {
  tavrell::startup_trace::mark("main");
  auto p = tavrell::platform::make_platform(argc, argv);
  return tavrell::run(*p);
}
