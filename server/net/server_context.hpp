#pragma once
// What every network session needs: the shared state, the page set, the sign-in provider,
// the limits and who may ask.
#include "base/limits.hpp"
#include "net/access_rules.hpp"

namespace tavrell {

class legion;
class page_set;
class provider;

struct server_context {
  legion& room;
  const page_set& pages;
  provider& auth;
  server_limits limits;
  access_rules access;
};

} // namespace tavrell
