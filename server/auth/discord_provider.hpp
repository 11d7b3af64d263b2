#pragma once
// The Discord provider: OAuth2 authorization-code sign-in against the legion's Discord
// server (guild), and, with a bot token, the roster followed from the guild's members.
#include "auth/provider.hpp"
#include "base/result.hpp"
#include "discord/discord_settings.hpp"
#include "discord/sync_status.hpp"

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

namespace tavrell {

class legion;

// The provider, started (its first roster sync runs once the io_context runs), or a French
// error for the command line. `roster_file_in_use`: the roster comes from a file, so the
// provider only checks guild membership at sign-in and leaves the roster alone. `status`
// receives each roster sync's outcome and outlives the provider.
result<std::unique_ptr<provider>> make_discord_provider(boost::asio::io_context& ioc, legion& l,
                                                        sign_in& s,
                                                        const discord_settings& settings,
                                                        bool roster_file_in_use,
                                                        sync_status& status);

} // namespace tavrell
