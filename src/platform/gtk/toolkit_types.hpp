#pragma once
// The GTK, GDK, WebKit and AppIndicator types our headers name, declared without their C
// headers (which would pull the whole toolkit into every file that includes ours). Each alias
// is the toolkit's own declaration repeated, so it agrees with the real one wherever both are
// seen.

// The tags are the C libraries' own names: they are reserved-looking, but not ours to choose.
// NOLINTBEGIN(bugprone-reserved-identifier)
using GtkWidget = struct _GtkWidget;
using GdkEvent = union _GdkEvent;
using WebKitWebView = struct _WebKitWebView;
using WebKitUserContentManager = struct _WebKitUserContentManager;
using WebKitWebContext = struct _WebKitWebContext;
using WebKitSettings = struct _WebKitSettings;
using WebKitScriptMessageReply = struct _WebKitScriptMessageReply;
using WebKitPolicyDecision = struct _WebKitPolicyDecision;
using WebKitURISchemeRequest = struct _WebKitURISchemeRequest;
using JSCValue = struct _JSCValue;
using AppIndicator = struct _AppIndicator;
using cairo_t = struct _cairo;
// NOLINTEND(bugprone-reserved-identifier)

// An X event as GDK's filters receive it.
using GdkXEvent = void;
