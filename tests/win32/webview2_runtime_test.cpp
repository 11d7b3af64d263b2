// The rules that pick the WebView2 runtime, over a fake registry, file system and environment
// (they make no Win32 call, so they run on any machine).
#include "platform/win32/webview2_runtime.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

using namespace tavrell::platform::win32::webview2;

// These keys carry no hive name: a test says per machine or per user through the bool passed
// beside the key, so one string serves for both.
const std::wstring stable = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\"
                            L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring beta = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\"
                          L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
const std::wstring canary = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\"
                            L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// Both roots keep their trailing backslash because a version is appended straight to them, as in
// machine_root + L"120.0.2210.91".
const std::wstring machine_root = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
const std::wstring user_root =
    L"C:\\Users\\p\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\";

// Expects `folder` without a trailing backslash, since it adds its own. The default architecture
// is the one the tests ask find_runtime for.
std::wstring dll(const std::wstring& folder, const std::wstring& arch = L"x64") {
  return folder + L"\\EBWebView\\" + arch + L"\\EmbeddedBrowserWebView.dll";
}

// A machine made of plain maps that a test fills before calling find_runtime and may change
// between calls. Whatever was not put in is absent. Paths are compared as exact strings, with no
// folding of case, doubled backslashes or "..", so an expected path has to be spelled just as the
// rules build it.
class fake_system final : public runtime_system {
public:
  std::map<std::wstring, std::wstring> env;
  // The bool is part of the map key, so one channel can be registered per machine and per user at
  // once.
  std::map<std::pair<bool, std::wstring>, std::wstring> registry; // (machine, key) → EBWebView
  std::set<std::wstring> files;
  // Keyed by the DLL's full path. install() leaves it empty, so the evergreen cases get their
  // version from the folder name alone.
  std::map<std::wstring, version> versions;

  // A runtime laid out as the updater installs it, registered under `key`.
  void install(bool machine, const std::wstring& key, const std::wstring& ver,
               const std::wstring& arch = L"x64") {
    // The version becomes the last folder name: per machine, 120.0.2210.91 gives
    // ...\EdgeWebView\Application\120.0.2210.91.
    const std::wstring folder = (machine ? machine_root : user_root) + ver;
    registry[{machine, key}] = folder;
    files.insert(dll(folder, arch));
  }

  // A variable set to nothing comes back as an empty string, not as nullopt; the last test depends
  // on that difference.
  std::optional<std::wstring> environment(std::wstring_view name) const override {
    auto it = env.find(std::wstring(name));
    return it == env.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::wstring> registry_string(bool machine, std::wstring_view key,
                                              std::wstring_view value) const override {
    // Any other value name counts as absent, so rules that read the wrong value would find no
    // runtime.
    if (value != L"EBWebView") return std::nullopt;
    auto it = registry.find({machine, std::wstring(key)});
    return it == registry.end() ? std::nullopt : std::optional(it->second);
  }
  bool file_exists(const std::wstring& path) const override { return files.contains(path); }
  std::optional<version> file_version(const std::wstring& path) const override {
    auto it = versions.find(path);
    return it == versions.end() ? std::nullopt : std::optional(it->second);
  }
  // The base for a relative fixed version folder: L"runtime" is expected under
  // C:\Jeux\Tavrell\runtime.
  std::wstring executable_folder() const override { return L"C:\\Jeux\\Tavrell"; }
};

TEST(webview2_version, parses_four_numbers_and_nothing_else) {
  EXPECT_EQ(parse_version(L"120.0.2210.91"), (version{120, 0, 2210, 91}));
  // The last entry has four numbers, but its first does not fit in 32 bits. A failure prints the
  // string's length because a narrow stream cannot take a wide string; each length here is
  // different, so it still tells which entry failed.
  for (const wchar_t* bad : {L"", L"120.0.2210", L"120.0.2210.91.1", L"120..2210.91",
                             L"120.0.2210.91 beta", L"v120.0.2210.91", L"99999999999.0.0.0"})
    EXPECT_EQ(parse_version(bad), std::nullopt) << std::wstring(bad).size();
}

TEST(webview2_runtime, nothing_registered_is_not_installed) {
  fake_system s;
  const auto c = find_runtime(s, L"x64");
  ASSERT_FALSE(c.found);
  EXPECT_EQ(c.why_not.kind, problem_kind::not_installed);
}

// `arrange` is a plain function pointer, so its lambdas cannot capture; they reach the keys and
// roots as namespace-scope constants. `expected_problem` is only read when `expected_dll` is
// empty.
struct evergreen_case {
  const char* name;
  void (*arrange)(fake_system&);
  std::wstring expected_dll; // empty: none found
  problem_kind expected_problem = problem_kind::not_installed;
};

// The rows call dll() with the roots while the program starts, so this table must stay below those
// constants in this file: they are initialized in order of definition.
const std::vector<evergreen_case> evergreen_cases = {
    {"per machine", [](fake_system& s) { s.install(true, stable, L"120.0.2210.91"); },
     dll(machine_root + L"120.0.2210.91")},
    {"per user", [](fake_system& s) { s.install(false, stable, L"121.0.2277.83"); },
     dll(user_root + L"121.0.2277.83")},
    {"per machine before per user",
     [](fake_system& s) {
       // The per-user runtime is the newer one and still loses: the place decides, not the
       // version.
       s.install(false, stable, L"121.0.2277.83");
       s.install(true, stable, L"120.0.2210.91");
     },
     dll(machine_root + L"120.0.2210.91")},
    {"beta channel only", [](fake_system& s) { s.install(false, beta, L"122.0.2365.8"); },
     dll(user_root + L"122.0.2365.8")},
    {"stable before beta, even per user against per machine",
     [](fake_system& s) {
       // Beta is both newer and per machine here, so the channel is shown to outweigh the place as
       // well.
       s.install(true, beta, L"122.0.2365.8");
       s.install(false, stable, L"121.0.2277.83");
     },
     dll(user_root + L"121.0.2277.83")},
    {"the preference 1 reverses the channels",
     [](fake_system& s) {
       s.env[L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = L"1";
       s.install(true, stable, L"120.0.2210.91");
       s.install(true, beta, L"122.0.2365.8");
       s.install(true, canary, L"123.0.2400.1");
     },
     dll(machine_root + L"123.0.2400.1")},
    {"a preference other than 1 keeps stable first",
     [](fake_system& s) {
       s.env[L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = L"0";
       s.install(true, stable, L"120.0.2210.91");
       s.install(true, canary, L"123.0.2400.1");
     },
     dll(machine_root + L"120.0.2210.91")},
    {"exactly the minimum version is enough",
     [](fake_system& s) { s.install(true, stable, L"89.0.774.44"); },
     dll(machine_root + L"89.0.774.44")},
    {"too old is skipped for the next channel",
     [](fake_system& s) {
       s.install(true, stable, L"89.0.774.43");
       s.install(true, beta, L"122.0.2365.8");
     },
     dll(machine_root + L"122.0.2365.8")},
    {"too old alone", [](fake_system& s) { s.install(true, stable, L"88.0.705.81"); }, L"",
     problem_kind::too_old},
    {"a missing DLL is skipped for per user",
     [](fake_system& s) {
       s.install(true, stable, L"120.0.2210.91");
       // Has to stand between the two installs: it removes the first DLL but leaves its
       // registration, and any later it would remove the second DLL too.
       s.files.clear();
       s.install(false, stable, L"121.0.2277.83");
     },
     dll(user_root + L"121.0.2277.83")},
    {"a missing DLL alone is an incomplete install",
     [](fake_system& s) {
       s.install(true, stable, L"120.0.2210.91");
       s.files.clear();
     },
     L"", problem_kind::incomplete},
    {"an ARM64-only runtime cannot serve an x64 build",
     [](fake_system& s) { s.install(true, stable, L"120.0.2210.91", L"arm64"); }, L"",
     problem_kind::other_arch},
    {"a path ending in a backslash still names its version",
     [](fake_system& s) {
       // Set by hand because install() would also put the backslash into the DLL's path and double
       // it there.
       s.registry[{true, stable}] = machine_root + L"120.0.2210.91\\";
       s.files.insert(dll(machine_root + L"120.0.2210.91"));
     },
     dll(machine_root + L"120.0.2210.91")},
    {"a path without a version is skipped",
     [](fake_system& s) {
       // The last folder name is "Application", which is no version. The DLL is present, so the
       // name alone causes the refusal.
       s.registry[{true, stable}] = L"C:\\EdgeWebView\\Application";
       s.files.insert(dll(L"C:\\EdgeWebView\\Application"));
     },
     L"", problem_kind::incomplete},
};

TEST(webview2_runtime, evergreen_rules) {
  for (const auto& c : evergreen_cases) {
    fake_system s;
    c.arrange(s);
    const auto got = find_runtime(s, L"x64");
    if (c.expected_dll.empty()) {
      EXPECT_FALSE(got.found) << c.name;
      EXPECT_EQ(got.why_not.kind, c.expected_problem) << c.name;
    } else {
      // Must be an ASSERT, since got.found is dereferenced next; a failure here also ends the test
      // before the remaining rows.
      ASSERT_TRUE(got.found) << c.name;
      EXPECT_EQ(got.found->dll, c.expected_dll) << c.name;
      EXPECT_EQ(got.found->type, runtime_type::evergreen) << c.name;
    }
  }
}

TEST(webview2_runtime, too_old_names_the_version_found_and_wins_over_other_reasons) {
  fake_system s;
  s.install(true, stable, L"88.0.705.81");
  // Alone this would be reported as incomplete, so the test shows which reason wins when the
  // channels fail differently.
  s.registry[{true, beta}] = machine_root + L"122.0.2365.8"; // no DLL
  const auto c = find_runtime(s, L"x64");
  ASSERT_FALSE(c.found);
  EXPECT_EQ(c.why_not.kind, problem_kind::too_old);
  EXPECT_EQ(c.why_not.newest_too_old, (version{88, 0, 705, 81}));
  EXPECT_NE(c.why_not.detail.find(L"88.0.705.81"), std::wstring::npos);
}

TEST(webview2_runtime, a_fixed_version_folder_comes_first_and_alone) {
  struct fixed_case {
    std::wstring variable;
    // Relative folders are joined to the executable's folder without resolving "..", and a
    // trailing backslash is dropped.
    std::wstring folder; // where the DLL is expected
  };
  for (const auto& c : std::vector<fixed_case>{
           {L"D:\\WebView2\\Fixed", L"D:\\WebView2\\Fixed"},
           {L"D:\\WebView2\\Fixed\\", L"D:\\WebView2\\Fixed"},
           {L"\\\\serveur\\partage\\WebView2", L"\\\\serveur\\partage\\WebView2"},
           {L"runtime", L"C:\\Jeux\\Tavrell\\runtime"},
           {L"..\\runtime", L"C:\\Jeux\\Tavrell\\..\\runtime"},
       }) {
    fake_system s;
    s.install(true, stable, L"120.0.2210.91"); // never looked at
    s.env[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = c.variable;
    s.files.insert(dll(c.folder));
    // These folder names hold no version, so it has to come from the DLL itself.
    s.versions[dll(c.folder)] = {118, 0, 2088, 76};
    const auto got = find_runtime(s, L"x64");
    ASSERT_TRUE(got.found) << std::string(c.variable.begin(), c.variable.end());
    EXPECT_EQ(got.found->dll, dll(c.folder));
    EXPECT_EQ(got.found->type, runtime_type::fixed_version);
    EXPECT_EQ(got.found->found, (version{118, 0, 2088, 76}));
  }
}

TEST(webview2_runtime, a_named_fixed_version_folder_that_cannot_serve_is_not_replaced) {
  fake_system s;
  // A usable evergreen runtime stays registered throughout, so falling back to it would show up as
  // a found runtime.
  s.install(true, stable, L"120.0.2210.91");
  s.env[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"D:\\Fixed";
  EXPECT_EQ(find_runtime(s, L"x64").why_not.kind, problem_kind::incomplete);
  s.files.insert(dll(L"D:\\Fixed"));
  s.versions[dll(L"D:\\Fixed")] = {86, 0, 616, 0};
  EXPECT_EQ(find_runtime(s, L"x64").why_not.kind, problem_kind::too_old);
  // The DLL is still there, so an unreadable version counts as too old rather than incomplete.
  s.versions.clear(); // no version resource
  EXPECT_EQ(find_runtime(s, L"x64").why_not.kind, problem_kind::too_old);
  EXPECT_FALSE(find_runtime(s, L"x64").found);
}

TEST(webview2_runtime, an_empty_fixed_version_variable_is_ignored) {
  fake_system s;
  s.install(true, stable, L"120.0.2210.91");
  s.env[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"";
  ASSERT_TRUE(find_runtime(s, L"x64").found);
}

} // namespace
