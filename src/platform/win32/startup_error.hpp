// A start-up error seen by the user: a program with windows and no console would otherwise end
// with only a line on standard error, which nobody reads. One message box per process, however
// many paths report the failure (and never more, started at log-in or not).
#pragma once

#include "webview2_runtime.hpp"

#include <string>
#include <string_view>

namespace tavrell::platform::win32 {

// Microsoft's download page for the runtime, as the installer names it too.
inline constexpr std::wstring_view k_webview2_download_page =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

std::wstring runtime_missing_message(const webview2::problem& why);
std::wstring runtime_refused_message(std::string_view detail);
std::wstring startup_failed_message(std::string_view detail);

// Shows the box and returns when the user has dismissed it; later calls do nothing.
void show_startup_error(const std::wstring& message);

} // namespace tavrell::platform::win32
