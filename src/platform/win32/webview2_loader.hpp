// Starts the WebView2 runtime without Microsoft's loader DLL: finds the runtime by the rules of
// webview2_runtime.hpp, loads its EmbeddedBrowserWebView.dll (never unloaded: the environment
// and every web view live in it) and calls its one export.
#pragma once

#include "webview2.hpp"
#include "webview2_runtime.hpp"

#include <optional>
#include <string>

namespace tavrell::platform::win32 {

struct webview2_failure {
  std::optional<webview2::problem> missing; // no usable runtime; else the runtime refused
  std::string text;                         // one line for standard error
};

// The handler hears the result later, from this thread's message loop.
std::optional<webview2_failure>
create_webview2_environment(const std::wstring& user_data_folder,
                            wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

} // namespace tavrell::platform::win32
