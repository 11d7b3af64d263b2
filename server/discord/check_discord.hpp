#pragma once
// `tavrell-legion-server --check-discord`: the officer's checklist of the Discord settings,
// each item asked of Discord once and printed in French as ✓ or ✗ with what to fix. No
// secret is ever printed: Discord's refusals are reduced to their status and message.
#include "discord/discord_http.hpp"
#include "discord/discord_settings.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace tavrell {

struct discord_check_settings {
  std::string provider;
  discord_settings discord;
  reminder_settings reminders;
  std::string browser_return;
  std::vector<std::string> allowed_hosts;
};

// Prints the checklist; 0 when every item passed, 1 otherwise.
int check_discord(const discord_check_settings& settings, std::ostream& out);

// The client id and secret put to Discord's token endpoint (client credentials for the
// `identify` scope: nobody's consent needed). Shared with the provider's check at start.
api_request client_credentials_call(const discord_settings& settings);
// Whether that answer says the id or the secret is wrong (as opposed to Discord being down).
bool client_refused(const api_response& r);

} // namespace tavrell
