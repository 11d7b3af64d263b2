#pragma once
// What every network session needs: the shared state, the page set, the sign-in provider
// and the limits.
#include "limits.hpp"

namespace tavrell {

class legion;
class page_set;
class provider;

struct server_context {
  legion& room;
  const page_set& pages;
  provider& auth;
  server_limits limits;
};

} // namespace tavrell
