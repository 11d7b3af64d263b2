#pragma once
// The scripts the host places into every page before the page's own: the bridge global
// (window.__TAVRELL__, carrying the window's label), the link handler and the notification
// replacement. tools/pageset compiles this file too, so the policy's hashes always match.
#include <string>
#include <string_view>
#include <vector>

namespace tavrell::placed_scripts {

inline constexpr std::string_view global_name = "__TAVRELL__";

// The bridge transport on WebKitGTK: window.webkit.messageHandlers.<message_handler>, which
// exists only in the script world `relay_world` of the top frame, where `relay()` runs; the
// bridge hands it each message as a "tavrell-post" event of the document. WebView2 uses
// window.chrome.webview, which only the top document reaches.
inline constexpr std::string_view message_handler = "tavrell";
inline constexpr std::string_view relay_world = "tavrell-bridge";

// The script of `relay_world`: passes the document's "tavrell-post" events to the transport,
// and says "tavrell-ready" when it starts.
std::string relay();

std::string json_string(std::string_view text); // a JSON (and JavaScript) string literal

std::string bridge(std::string_view label);
std::string_view link_handler();
std::string_view notifications();

// In the order they run.
std::vector<std::string> for_window(std::string_view label);

// Every distinct script any window of the program gets (each label the host gives).
std::vector<std::string> all();

} // namespace tavrell::placed_scripts
