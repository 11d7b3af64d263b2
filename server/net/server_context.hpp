#pragma once
// What every network session needs: the shared state, the page set, the sign-in provider,
// the limits, who may ask and the connection gate.
#include "base/limits.hpp"
#include "net/access_rules.hpp"

namespace tavrell {

class connection_gate;
class legion;
class page_set;
class provider;

struct server_context {
  legion& room;
  const page_set& pages;
  provider& auth;
  server_limits limits;
  access_rules access;
  connection_gate& gate;
};

} // namespace tavrell
