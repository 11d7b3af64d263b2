#pragma once
// The main window's loading screen as the host draws it itself, in the window's very first
// frame, before the web view has a page to show: the same look as the page set's own loading
// screen (ui/index.html, the .boot rules of theme.css), which replaces it once the page has
// drawn its first screen. The faces are the page set's own files, so nothing is installed.
#include "platform/platform.hpp"

#include <string_view>

namespace tavrell::loading_screen {

inline constexpr platform::loading_look main_look{
    "Tavrell",
    "/fonts/unifrakturcook-latin-700-normal.woff2",
    64,
    {{{0, {0xff, 0xf4, 0xd2, 255}}, {0.55, {0xe6, 0xc4, 0x7c, 255}}, {1, {0xa8, 0x7c, 0x30, 255}}}},
    14,
    "CONNEXION À LA LÉGION…",
    "/fonts/barlow-condensed-latin-600-normal.woff2",
    12,
    0.22,
    {0x8f, 0x87, 0x78, 255},
};

// The event the main page emits once it has drawn its own first screen: the host's drawing
// then goes.
inline constexpr std::string_view shown_event = "main-screen-shown";

// Past this after the page is committed, the host's drawing goes even if the page never said
// so (an older page set, a page that failed): what lies under it is the page's own loading
// screen or its error.
inline constexpr int give_up_ms = 8000;

} // namespace tavrell::loading_screen
