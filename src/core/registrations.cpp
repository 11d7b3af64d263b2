/*
 * Writes the per-program registry entries that tie a URL scheme and start-up at logon to this
 * executable, and reads the start-up state back. The constructor fixes the path once, and each
 * later command line is built from that copy. Start-up state spans two keys: one holds the
 * command, the other Windows' own on/off record, and both must agree for it to count as enabled.
 * Registry failures mostly travel back as error values.
 */
#include "core/registrations.hpp"

#include "core/identity.hpp"

#include <algorithm>
#include <array>

namespace tavrell {
namespace {

using platform::reg_type;

// Stops at the first failure, leaving the values already written in place. An empty name stands
// for the key's default value.
result<void> write(platform::registry& registry, const std::string& key,
                   std::span<const std::pair<std::string_view, std::string>> values) {
  auto opened = registry.create(key);
  if (!opened) return opened.error_value();
  for (const auto& [name, data] : values)
    if (auto r = opened.value()->write_string(name, data); !r) return r;
  return {};
}

} // namespace

std::string display_path(std::string_view executable_path) {
  constexpr std::string_view extended = R"(\\?\)";
  constexpr std::string_view extended_unc = R"(\\?\UNC\)";
  // \\?\UNC\server\share is \\server\share: dropping only \\?\ would leave "UNC\…".
  if (executable_path.starts_with(extended_unc))
    return "\\\\" + std::string(executable_path.substr(extended_unc.size()));
  // `\\?\C:\a.exe` becomes `C:\a.exe`. This shorter prefix also begins the UNC form, so it has to
  // be tested second.
  if (executable_path.starts_with(extended)) executable_path.remove_prefix(extended.size());
  return std::string(executable_path);
}

registry_registrar::registry_registrar(platform::registry& registry,
                                       std::string_view executable_path)
    : m_registry(registry), m_exe(display_path(executable_path)) {}

result<void> registry_registrar::register_url_scheme() {
  const std::string base = "Software\\Classes\\" + std::string(identity::url_scheme);
  const std::array<std::pair<std::string_view, std::string>, 2> scheme{{
      {"", "URL:" + std::string(identity::identifier) + " protocol"},
      {"URL Protocol", ""},
  }};
  if (auto r = write(m_registry, base, scheme); !r) return r;
  const std::array<std::pair<std::string_view, std::string>, 1> icon{{{"", m_exe + ",0"}}};
  if (auto r = write(m_registry, base + R"(\DefaultIcon)", icon); !r) return r;
  // The quotes keep a path with spaces as one argument, and the URL that replaces %1 as exactly
  // one more, which is what url_from_arguments accepts.
  const std::array<std::pair<std::string_view, std::string>, 1> command{
      {{"", '"' + m_exe + R"(" "%1")"}}};
  return write(m_registry, base + R"(\shell\open\command)", command);
}

result<bool> registry_registrar::autostart_enabled() {
  auto run = m_registry.open(run_key, platform::registry::access::read);
  if (!run) return run.error_value();
  // A value of a non-text type counts as absent. ok() is tested first because `->` on a failed
  // result throws.
  const auto entry = run.value()->read(identity::autostart_entry);
  const bool present =
      entry.ok() && (entry->type == reg_type::sz || entry->type == reg_type::expand_sz ||
                     entry->type == reg_type::multi_sz);

  // Windows' start-up settings store the moment the user switched the entry off in the last
  // 8 bytes; all zero (or no value at all) means it is allowed to run.
  bool approved = true;
  if (auto approval = m_registry.open(startup_approved_key, platform::registry::access::read)) {
    if (auto value = approval.value()->read(identity::autostart_entry); value.ok()) {
      const auto& data = value->data;
      // Of a 12-byte value, bytes 4 to 11 are checked; the leading status byte is not consulted.
      // Shorter data leaves the entry approved.
      if (data.size() >= 8)
        approved = std::all_of(data.end() - 8, data.end(), [](std::uint8_t b) { return b == 0; });
    }
  }
  return present && approved;
}

result<void> registry_registrar::enable_autostart() {
  auto run = m_registry.open(run_key, platform::registry::access::write);
  if (!run) return run.error_value();
  const std::string command = "\"" + m_exe + "\" " + std::string(identity::startup_argument);
  if (auto r = run.value()->write_string(identity::autostart_entry, command); !r) return r;

  // Overwrites an earlier switch-off, which would otherwise keep the new Run entry from counting
  // as enabled. If the key can't be opened, the call still succeeds, as autostart_enabled() also
  // reads that case as approved.
  auto approval = m_registry.open(startup_approved_key, platform::registry::access::write);
  if (!approval) return {};
  // The remaining eleven bytes are zero, so the last eight pass the check in autostart_enabled().
  static constexpr std::array<std::uint8_t, 12> enabled{0x02};
  return approval.value()->write_binary(identity::autostart_entry, enabled);
}

result<void> registry_registrar::disable_autostart() {
  auto run = m_registry.open(run_key, platform::registry::access::write);
  if (!run) return run.error_value();
  // The approval record stays behind; without the Run entry, autostart_enabled() gives false
  // whatever it holds.
  return run.value()->delete_value(identity::autostart_entry);
}

} // namespace tavrell
