#include "opener.hpp"

#include "text.hpp"

#include <array>

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace tavrell::platform::win32 {

bool opener_allows(std::string_view url) {
  static constexpr std::array<std::string_view, 4> prefixes{"http://", "https://",
                                                            "mailto:", "tel:"};
  for (auto p : prefixes)
    if (url.starts_with(p)) return true;
  return false;
}

result<void> win32_opener::open_url(const std::string& url) {
  if (!opener_allows(url)) return fail("adresse refusée : " + url);
  const std::wstring wurl = widen(url);
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wurl.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32.
  if (rc <= 32) return fail(win32_error("ShellExecuteW", static_cast<unsigned long>(rc)));
  return {};
}

} // namespace tavrell::platform::win32
