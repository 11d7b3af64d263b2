#pragma once
// Settings of the Discord sign-in provider and roster sync. The two secrets (the
// application's client secret and the bot token) come from the environment or from a file
// that only the server's user may read; they are never logged nor echoed in an error.
#include "base/limits.hpp"
#include "base/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrell {

struct discord_settings {
  std::string client_id;
  std::string redirect_uri; // must be registered with the application, …/auth/discord/callback
  std::string guild_id;
  // Where the API and the authorize page are; tests point them at a fake on loopback.
  std::string api_base = "https://discord.com/api/v10";
  std::string authorize_url = "https://discord.com/oauth2/authorize";
  // Roles (names, compared without case, or ids) that make a member an officer.
  std::vector<std::string> officer_roles;
  std::string client_secret; // from TAVRELL_DISCORD_CLIENT_SECRET
  std::string bot_token;     // from TAVRELL_DISCORD_BOT_TOKEN
  std::filesystem::path client_secret_file;
  std::filesystem::path bot_token_file;
  // Authenticates the sign-in `state`; random at each start when empty (sign-ins under way
  // across a restart then start over). From TAVRELL_DISCORD_STATE_KEY or a file.
  std::string state_key;
  std::filesystem::path state_key_file;
  std::chrono::seconds sync_interval{300};
  unsigned page_size = k_discord_max_page_size; // members per page of the guild listing
};

// The reminders posted in a channel before the resets; a lead of zero leaves that reset
// without one. The bot token is the one above.
struct reminder_settings {
  std::string channel_id;
  std::chrono::seconds daily_lead{0};
  std::chrono::seconds weekly_lead{0};
};

// A lead time such as "2h", "90m", "45s" or "120" (minutes); nothing for anything else.
std::optional<std::chrono::seconds> parse_lead(std::string_view text);

// Comma-separated list, blanks trimmed, empty items dropped.
std::vector<std::string> split_list(std::string_view text);

// The secret from `file` when one is named, else `from_env`. A file must be a regular file
// owned by this process's user with no permission for group or others. Fails with a French
// error naming the file, never its content.
result<std::string> load_secret(const std::string& from_env, const std::filesystem::path& file,
                                std::string_view what);

} // namespace tavrell
