/*
 * Checks registry_registrar against the in-memory registry: the values that announce the URL
 * scheme, and turning the start with Windows on, off and querying it. That second part rests on
 * two values of the same name, the command under run_key and an approval under
 * startup_approved_key, and the tests vary both. A test decides which keys exist by indexing the
 * registry's map before it calls the registrar. Results are then read from the same map and from
 * the ordered list of writes.
 */
#include "core/registrations.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrell;
using platform::reg_type;

// The path contains a space on purpose, so the commands built from it have to be quoted.
constexpr const char* exe = "C:\\Program Files\\Tavrell\\tavrell-checklist.exe";
const std::string classes = "Software\\Classes\\tavrell-checklist";

// Takes the bytes as they are, so a terminating zero stored in the data would make the comparisons
// fail.
std::string text(const platform::reg_value& v) {
  return {v.data.begin(), v.data.end()};
}

TEST(UrlSchemeRegistration, WritesTheFourValuesInOrder) {
  fake::fake_registry registry;
  // Passed with the extended-length prefix, while the values expected below do not have it.
  registry_registrar r(registry, std::string("\\\\?\\") + exe);
  ASSERT_TRUE(r.register_url_scheme().ok());
  // An entry that ends in the bar is the key's default value, whose name is empty.
  EXPECT_EQ(registry.writes, (std::vector<std::string>{classes + "|", classes + "|URL Protocol",
                                                       classes + "\\DefaultIcon|",
                                                       classes + "\\shell\\open\\command|"}));
  EXPECT_EQ(text(registry.keys[classes][""]), "URL:fr.tavrell.checklist protocol");
  // Windows looks for the presence of this value, so its text is empty. Indexing the map would
  // also give an empty value for a name that was never written; the list of writes above is what
  // shows it was.
  EXPECT_EQ(text(registry.keys[classes]["URL Protocol"]), "");
  // The ",0" selects the first icon in the executable.
  EXPECT_EQ(text(registry.keys[classes + "\\DefaultIcon"][""]), std::string(exe) + ",0");
  // Both parts are quoted, so the path survives its space and the link put in place of %1 arrives
  // as one argument.
  EXPECT_EQ(text(registry.keys[classes + "\\shell\\open\\command"][""]),
            "\"" + std::string(exe) + "\" \"%1\"");
  EXPECT_EQ(registry.keys[classes][""].type, reg_type::sz);
}

// For a network path the prefix cannot just be cut off: "\\?\UNC\srv" has to become "\\srv". A
// path without the prefix comes back unchanged.
TEST(UrlSchemeRegistration, ExecutablePathLosesTheExtendedLengthPrefix) {
  EXPECT_EQ(display_path("\\\\?\\C:\\x\\t.exe"), "C:\\x\\t.exe");
  EXPECT_EQ(display_path("C:\\x\\t.exe"), "C:\\x\\t.exe");
  EXPECT_EQ(display_path("\\\\?\\UNC\\srv\\share\\t.exe"), "\\\\srv\\share\\t.exe");
}

TEST(UrlSchemeRegistration, StopsAtTheFirstError) {
  fake::fake_registry registry;
  // Makes the second of the four writes fail, so just the first may be listed.
  registry.failing_writes.insert(classes + "|URL Protocol");
  registry_registrar r(registry, exe);
  EXPECT_FALSE(r.register_url_scheme().ok());
  EXPECT_EQ(registry.writes, std::vector<std::string>{classes + "|"});
  // Uses count() because indexing would create the very key whose absence is checked.
  EXPECT_FALSE(registry.keys.count(classes + "\\DefaultIcon"));
}

// One state of the registry and the answer expected for it. The two bools say whether a key
// exists, the optionals whether it holds the value. When expected_ok is false the query itself
// must fail, and expected is not looked at.
struct autostart_row {
  const char* name;
  bool run_key = true;
  std::optional<platform::reg_value> run_value;
  bool approval_key = true;
  std::optional<std::vector<std::uint8_t>> approval;
  bool expected_ok = true;
  bool expected = false;
};

// The run value decides first: it must exist and be of a string type, even an empty one, and a
// missing run key is an error and not "off". The approval can then only switch it off. A missing
// approval, one of 4 bytes or one of 8 zero bytes leaves it on, while 8 bytes with a non-zero last
// one turn it off.
TEST(StartWithWindows, IsEnabledFollowsTheRunValueAndItsApproval) {
  const platform::reg_value sz{reg_type::sz, {'x'}};
  const std::vector<std::uint8_t> on12{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> off12{3, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0};
  const autostart_row rows[] = {
      {"run value, approved", true, sz, true, on12, true, true},
      {"run value, no approval value", true, sz, true, std::nullopt, true, true},
      {"run value, no approval key", true, sz, false, std::nullopt, true, true},
      {"run value, 4-byte approval", true, sz, true, std::vector<std::uint8_t>{3, 1, 1, 1}, true,
       true},
      {"run value, 8 zero bytes", true, sz, true, std::vector<std::uint8_t>(8, 0), true, true},
      {"run value, 8 bytes switched off", true, sz, true,
       std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}, true, false},
      {"run value, switched off in settings", true, sz, true, off12, true, false},
      {"expand_sz counts", true, platform::reg_value{reg_type::expand_sz, {}}, true, on12, true,
       true},
      {"multi_sz counts", true, platform::reg_value{reg_type::multi_sz, {}}, true, on12, true,
       true},
      {"binary run value does not count", true, platform::reg_value{reg_type::binary, {}}, true,
       on12, true, false},
      {"no run value", true, std::nullopt, true, on12, true, false},
      {"no run key: failure", false, std::nullopt, true, on12, false, false},
  };
  for (const auto& row : rows) {
    fake::fake_registry registry;
    // Indexing alone creates an empty key, which differs from a key that is not there.
    if (row.run_key) registry.keys[std::string(run_key)];
    if (row.run_value) registry.keys[std::string(run_key)]["Tavrell Checklist"] = *row.run_value;
    if (row.approval_key) registry.keys[std::string(startup_approved_key)];
    // Indexing here would create the approval key too, so a row without that key must also leave
    // the approval empty.
    if (row.approval)
      registry.keys[std::string(startup_approved_key)]["Tavrell Checklist"] = {reg_type::binary,
                                                                               *row.approval};
    registry_registrar r(registry, exe);
    const auto answer = r.autostart_enabled();
    EXPECT_EQ(answer.ok(), row.expected_ok) << row.name;
    // value() is read only after success, since the failing row has none.
    if (answer.ok()) {
      EXPECT_EQ(answer.value(), row.expected) << row.name;
    }
  }
}

TEST(StartWithWindows, EnableWritesTheRunCommandAndTheApprovedForm) {
  fake::fake_registry registry;
  registry.keys[std::string(run_key)];
  // Starts from a switched-off approval, so enabling must overwrite it; writing the run command
  // alone would leave the query answering false.
  registry.keys[std::string(startup_approved_key)]["Tavrell Checklist"] = {
      reg_type::binary, {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}};
  registry_registrar r(registry, exe);
  EXPECT_FALSE(r.autostart_enabled().value());
  ASSERT_TRUE(r.enable_autostart().ok());
  const auto& run = registry.keys[std::string(run_key)]["Tavrell Checklist"];
  EXPECT_EQ(run.type, reg_type::sz);
  // The path is quoted because of its space, and the argument stays outside the quotes.
  EXPECT_EQ(text(run), "\"" + std::string(exe) + "\" --demarrage");
  const auto& approved = registry.keys[std::string(startup_approved_key)]["Tavrell Checklist"];
  EXPECT_EQ(approved.type, reg_type::binary);
  EXPECT_EQ(approved.data, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(r.autostart_enabled().value());
}

// A missing approval key is tolerated, but an approval that exists and cannot be written makes
// enabling fail. Each block has a registry of its own, so no state carries over.
TEST(StartWithWindows, EnableAndDisableFailures) {
  { // no StartupApproved key: enable still succeeds
    fake::fake_registry registry;
    registry.keys[std::string(run_key)];
    registry_registrar r(registry, exe);
    EXPECT_TRUE(r.enable_autostart().ok());
    EXPECT_TRUE(r.autostart_enabled().value());
  }
  { // the Run key cannot be written
    fake::fake_registry registry;
    registry.keys[std::string(run_key)];
    // The key can still be read but not opened for writing, which stops disabling as well, because
    // that has to delete the value.
    registry.read_only.insert(std::string(run_key));
    registry_registrar r(registry, exe);
    EXPECT_FALSE(r.enable_autostart().ok());
    EXPECT_FALSE(r.disable_autostart().ok());
  }
  { // the approval value cannot be written
    fake::fake_registry registry;
    registry.keys[std::string(run_key)];
    registry.keys[std::string(startup_approved_key)];
    // The entry has the form "key|name", the same as in the list of writes.
    registry.failing_writes.insert(std::string(startup_approved_key) + "|Tavrell Checklist");
    registry_registrar r(registry, exe);
    EXPECT_FALSE(r.enable_autostart().ok());
  }
  { // disable deletes the Run value, keeps the approval; a second disable fails
    fake::fake_registry registry;
    registry.keys[std::string(run_key)];
    registry.keys[std::string(startup_approved_key)];
    registry_registrar r(registry, exe);
    ASSERT_TRUE(r.enable_autostart().ok());
    EXPECT_TRUE(r.disable_autostart().ok());
    EXPECT_FALSE(registry.keys[std::string(run_key)].count("Tavrell Checklist"));
    // The approval stays behind, yet the query answers false because the run value is gone.
    EXPECT_TRUE(registry.keys[std::string(startup_approved_key)].count("Tavrell Checklist"));
    EXPECT_FALSE(r.autostart_enabled().value());
    // There is no value left to delete, so a caller cannot repeat a disable and expect success.
    EXPECT_FALSE(r.disable_autostart().ok());
  }
}

} // namespace
