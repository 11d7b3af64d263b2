#pragma once
// Discord reminders: at a set time before the daily and weekly resets, one message in the
// legion's channel naming, per section, the members who still have tasks open in it.
// Members who turned the reminders off, and those who never signed up, are left out; nobody
// behind means no message.
#include "base/limits.hpp"
#include "base/result.hpp"
#include "discord/discord_settings.hpp"
#include "legion/catalogue.hpp"
#include "store/store.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrell {

class legion;

struct behind_member {
  std::string mention;
  int open = 0; // tasks of the section not done
};

struct reminder_section {
  freq section = freq::daily;
  std::chrono::seconds lead{0};
  std::vector<behind_member> members; // in the order they are listed
};

// "<@id>" for a Discord user id, so Discord notifies them; "@Name" for other rosters.
std::string mention_for(const member_record& m);
// "2 h", "45 min", "1 h 30", "30 s".
std::string format_lead(std::chrono::seconds lead);
// Members of the section with open tasks in the period of `at_ms`, most tasks first, then in
// roster order.
reminder_section behind_in(legion& l, freq section, std::chrono::seconds lead, std::int64_t at_ms);
// The message contents: a heading per section and one line per member, cut at line ends into
// as many messages as the length limit needs. Empty when nobody is behind.
std::vector<std::string> reminder_messages(const std::vector<reminder_section>& sections);

class reminder_service {
public:
  virtual ~reminder_service() = default;
  virtual void stop() = 0;
};

// The running reminders; nothing when they are not configured (no channel, no lead time or
// no bot token; the reason goes to the log); a French error for a setting that cannot work.
result<std::unique_ptr<reminder_service>> start_reminders(boost::asio::io_context& ioc, legion& l,
                                                          const discord_settings& discord,
                                                          const reminder_settings& settings);

} // namespace tavrell
