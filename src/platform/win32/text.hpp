// UTF-8 ↔ UTF-16 at the edge of the Win32 API. The core speaks UTF-8 only.
#pragma once

#include <string>
#include <string_view>

namespace tavrell::platform::win32 {

// Invalid sequences become U+FFFD in both directions (the system converters do that).
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The text of the last Win32 error, prefixed with the failing call: "RegSetValueExW: Accès refusé."
std::string win32_error(std::string_view call, unsigned long code);
std::string win32_error(std::string_view call); // GetLastError()

} // namespace tavrell::platform::win32
