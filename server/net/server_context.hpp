#pragma once
// What every network session needs: the shared state, the page set, the sign-in provider,
// the limits, who may ask, the connection gate, the WebSocket writes' batch, the members'
// downloads and the roster sync's outcome.
#include "base/limits.hpp"
#include "net/access_rules.hpp"

namespace tavrell {

class connection_gate;
class download_set;
class legion;
class page_set;
class provider;
class send_batch;
struct sync_status;

struct server_context {
  legion& room;
  const page_set& pages;
  provider& auth;
  server_limits limits;
  access_rules access;
  connection_gate& gate;
  send_batch& sends;                       // the WebSocket connections' writes, gathered per turn
  const download_set* downloads = nullptr; // the members' files at /telecharger
  const sync_status* sync = nullptr;       // the last roster sync, when Discord is followed
};

} // namespace tavrell
