/*
 * Picks the runtime DLL to load, or gathers the reasons why none will do. find_runtime takes a
 * folder from the user's environment variable or, without one, walks the registered channels, and
 * passes each candidate folder to check. check wants the DLL for this architecture and a recent
 * enough version, and the first candidate that passes ends the search. Each rejection is added to
 * one skipped object, whose result becomes the explanation when the search ends with nothing.
 */
#include "webview2_runtime.hpp"

#include <algorithm>

namespace tavrell::platform::win32::webview2 {
namespace {

// The installed runtime's channels, most stable first, as Microsoft's updater registers them.
struct channel {
  const wchar_t* name;
  const wchar_t* guid;
};
constexpr std::array<channel, 4> k_channels = {{
    {L"stable", L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {L"beta", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {L"dev", L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {L"canary", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
}};
constexpr std::wstring_view k_client_state_key = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr std::wstring_view k_folder_variable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr std::wstring_view k_channel_variable = L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE";
constexpr std::wstring_view k_dll = L"EmbeddedBrowserWebView.dll";

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Stops at one character, so a lone "\" survives. "C:\" becomes "C:", which dll_in can extend
// because it adds its own separator.
std::wstring without_trailing_separators(std::wstring path) {
  while (path.size() > 1 && is_separator(path.back()))
    path.pop_back();
  return path;
}

// "C:\..." and "\\server\share\..." name a folder by themselves; anything else is taken from
// the executable's folder, as Microsoft's loader does.
bool is_absolute(std::wstring_view path) {
  // Setting bit 0x20 folds ASCII letters to lower case: 'C' (0x43) becomes 'c' (0x63). "C:folder"
  // fails for want of a separator after the colon.
  const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') &&
                     path[1] == L':' && is_separator(path[2]);
  const bool unc = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
  return drive || unc;
}

std::wstring dll_in(const std::wstring& folder, std::wstring_view arch) {
  return without_trailing_separators(folder) + L"\\EBWebView\\" + std::wstring(arch) + L"\\" +
         std::wstring(k_dll);
}

std::wstring other_arch(std::wstring_view arch) {
  // Used only to explain a failure: x64 and x86 builds look for an arm64 DLL, an arm64 build for
  // an x64 one.
  return arch == L"arm64" ? L"x64" : L"arm64";
}

// What was skipped so far, and the most telling reason.
class skipped {
public:
  // Lower problem_kind values are more telling, so the order of that enum matters here. After
  // incomplete (2), a too_old (0) takes over, and a later incomplete changes nothing but the
  // detail text. The highest of the too-old versions is kept.
  void add(problem_kind kind, std::wstring why, std::optional<version> too_old = {}) {
    if (!m_detail.empty()) m_detail += L"; ";
    m_detail += why;
    if (static_cast<int>(kind) < static_cast<int>(m_kind)) m_kind = kind;
    if (too_old && (!m_too_old || *too_old > *m_too_old)) m_too_old = too_old;
  }
  problem result() const {
    return {m_kind, m_detail.empty() ? L"aucun runtime inscrit" : m_detail, m_too_old};
  }

private:
  problem_kind m_kind = problem_kind::not_installed;
  std::wstring m_detail;
  std::optional<version> m_too_old;
};

// A runtime folder is used when new enough and its DLL for this architecture is there.
std::optional<runtime> check(const runtime_system& system, const std::wstring& folder,
                             std::optional<version> found, runtime_type type,
                             std::wstring_view arch, const std::wstring& where, skipped& out) {
  const std::wstring dll = dll_in(folder, arch);
  if (!system.file_exists(dll)) {
    if (system.file_exists(dll_in(folder, other_arch(arch))))
      out.add(problem_kind::other_arch, where + L" : " + other_arch(arch) + L" seulement");
    else
      out.add(problem_kind::incomplete, where + L" : " + dll + L" absent");
    return std::nullopt;
  }
  // A fixed-version folder can have any name, so its version is read from the DLL; an evergreen
  // caller has already parsed it from the folder name.
  if (type == runtime_type::fixed_version) found = system.file_version(dll);
  if (!found) {
    out.add(problem_kind::too_old, where + L" : version illisible");
    return std::nullopt;
  }
  if (*found < k_minimum_version) {
    out.add(problem_kind::too_old,
            where + L" : version " + version_text(*found) + L" < " +
                version_text(k_minimum_version),
            found);
    return std::nullopt;
  }
  return runtime{dll, type, *found};
}

} // namespace

// Each dot stores a finished part and clears digits, so "89..1" fails at its second dot and
// "1.2.3.4.5" at its fourth. "1.2.3" fails at the end, with part still 2.
std::optional<version> parse_version(std::wstring_view text) {
  version v{};
  std::size_t part = 0;
  bool digits = false;
  unsigned long long value = 0;
  for (const wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      value = value * 10 + static_cast<unsigned>(c - L'0');
      // Tested after every digit, so value cannot overflow its 64 bits: 4294967295 is accepted,
      // 4294967296 is not.
      if (value > 0xFFFFFFFFull) return std::nullopt;
      digits = true;
    } else if (c == L'.' && digits && part < 3) {
      v[part++] = static_cast<unsigned>(value);
      value = 0;
      digits = false;
    } else {
      return std::nullopt;
    }
  }
  if (!digits || part != 3) return std::nullopt;
  v[3] = static_cast<unsigned>(value);
  return v;
}

std::wstring version_text(const version& v) {
  return std::to_wstring(v[0]) + L"." + std::to_wstring(v[1]) + L"." + std::to_wstring(v[2]) +
         L"." + std::to_wstring(v[3]);
}

choice find_runtime(const runtime_system& system, std::wstring_view arch) {
  skipped out;

  // A fixed-version runtime named by the user is the only one looked at.
  if (auto named = system.environment(k_folder_variable); named && !named->empty()) {
    const std::wstring folder =
        is_absolute(*named) ? *named : system.executable_folder() + L"\\" + *named;
    const std::wstring where = std::wstring(k_folder_variable) + L"=" + *named;
    if (auto found =
            check(system, folder, std::nullopt, runtime_type::fixed_version, arch, where, out))
      return {std::move(found), {}};
    // The registry is not tried as a fallback: a named folder that fails is reported as it is.
    return {std::nullopt, out.result()};
  }

  std::vector<channel> order(k_channels.begin(), k_channels.end());
  // An unset variable compares unequal to "1", so the stable channel stays first.
  if (system.environment(k_channel_variable) == L"1") std::reverse(order.begin(), order.end());
  for (const auto& ch : order) {
    const std::wstring key = std::wstring(k_client_state_key) + ch.guid;
    // Within a channel the machine-wide entry comes before the user's. Channel order outranks
    // version: a usable stable 120 wins over a beta 125.
    for (const bool machine : {true, false}) {
      auto path = system.registry_string(machine, key, L"EBWebView");
      if (!path || path->empty()) continue;
      // Trailing separators must go first, or the last component, which holds the version, would
      // be empty.
      const std::wstring folder = without_trailing_separators(*path);
      const auto last = folder.find_last_of(L"\\/");
      const auto found =
          parse_version(last == std::wstring::npos ? folder : folder.substr(last + 1));
      const std::wstring where =
          std::wstring(ch.name) + (machine ? L" (machine) " : L" (utilisateur) ") + folder;
      if (!found) {
        out.add(problem_kind::incomplete, where + L" : pas de version dans le chemin");
        continue;
      }
      if (auto ok = check(system, folder, found, runtime_type::evergreen, arch, where, out))
        return {std::move(ok), {}};
    }
  }
  return {std::nullopt, out.result()};
}

} // namespace tavrell::platform::win32::webview2
