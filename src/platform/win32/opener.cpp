#include "opener.hpp"

#include "core/bridge.hpp"
#include "text.hpp"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace tavrell::platform::win32 {

result<void> win32_opener::open_url(const std::string& url) {
  // The page-side check runs first; repeated here so no other caller can have ShellExecuteW
  // run a program or open a file.
  if (!bridge::is_openable_url(url)) return fail(std::string(bridge::refused_url_error));
  const std::wstring wurl = widen(url);
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wurl.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32.
  if (rc <= 32) return fail(win32_error("ShellExecuteW", static_cast<unsigned long>(rc)));
  return {};
}

} // namespace tavrell::platform::win32
