// Which WebView2 runtime the host starts, decided the way Microsoft's loader decides it, so no
// loader DLL is needed. The rules read the system through `runtime_system` only: no Win32 here,
// so they are unit-tested on any machine (tests/win32/webview2_runtime_test.cpp); the Win32 side
// is webview2_loader.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrell::platform::win32::webview2 {

using version = std::array<unsigned, 4>;

// The lowest runtime with every interface the host uses. All of them are in the first general
// release (SDK 1.0.622.22, runtime 86.0.616.0) except ICoreWebView2Controller2, whose
// DefaultBackgroundColor keeps a window dark instead of flashing white while its page loads;
// it came with SDK 1.0.774.44, which needs runtime 89.0.774.44.
inline constexpr version k_minimum_version = {89, 0, 774, 44};

// "120.0.2210.91" → {120, 0, 2210, 91}; anything else (fewer parts, letters) → nothing.
std::optional<version> parse_version(std::wstring_view text);
std::wstring version_text(const version& v);

// The export's second argument.
enum class runtime_type : int { evergreen = 0, fixed_version = 1 };

struct runtime {
  std::wstring dll; // ...\EBWebView\<arch>\EmbeddedBrowserWebView.dll
  runtime_type type = runtime_type::evergreen;
  version found{};
};

// Why no runtime can be used, most telling first when several runtimes were skipped.
enum class problem_kind {
  too_old,      // registered (or named) but older than k_minimum_version
  other_arch,   // only another architecture's DLL (an ARM64 PC with an ARM64-only runtime)
  incomplete,   // registered, but its DLL is missing
  not_installed // nothing registered
};

struct problem {
  problem_kind kind = problem_kind::not_installed;
  std::wstring detail; // one line, for standard error: what was looked at and why it was skipped
  std::optional<version> newest_too_old; // for the message: the version that is too old
};

// What the rules read.
class runtime_system {
public:
  virtual ~runtime_system() = default;
  virtual std::optional<std::wstring> environment(std::wstring_view name) const = 0;
  // A string value in the 32-bit view of HKEY_LOCAL_MACHINE (machine) or HKEY_CURRENT_USER.
  virtual std::optional<std::wstring> registry_string(bool machine, std::wstring_view key,
                                                      std::wstring_view value) const = 0;
  virtual bool file_exists(const std::wstring& path) const = 0;
  virtual std::optional<version> file_version(const std::wstring& path) const = 0;
  virtual std::wstring executable_folder() const = 0; // no trailing backslash
};

struct choice {
  std::optional<runtime> found;
  problem why_not; // when nothing was found
};

// arch: the folder name of this build's architecture under EBWebView ("x64", "arm64").
choice find_runtime(const runtime_system& system, std::wstring_view arch);

} // namespace tavrell::platform::win32::webview2
