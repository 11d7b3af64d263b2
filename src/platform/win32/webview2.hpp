// Our own declarations of the WebView2 COM interfaces that the host uses.
//
// mingw-w64 ships no WebView2 header and the SDK is not available to this build, so the
// interfaces are declared here from the published API reference (WebView2.idl): interface IDs
// and the order of every vtable slot match the released ABI. Only the interfaces the host calls
// or implements are declared; slots the host never calls keep their place with their published
// name and a loose signature. Each interface names the SDK release that introduced it.
// The runtime's DLL is found and loaded at run time (webview2_loader.cpp), so nothing here links.
#pragma once

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <objidl.h>
// clang-format on

namespace wv2 {

using event_token = INT64; // EventRegistrationToken { __int64 value; } passed by value

// COREWEBVIEW2_COLOR: four bytes in A, R, G, B order.
struct color {
  // The struct is passed by value across the ABI, so its size of 4 bytes and the field order must
  // stay. Opaque white is {255, 255, 255, 255}; a = 0 is fully transparent.
  BYTE a;
  BYTE r;
  BYTE g;
  BYTE b;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT
enum web_resource_context : int { web_resource_context_all = 0 };

// The interfaces refer to each other in circles (the environment takes a handler whose Invoke
// receives a controller), so the names are needed before the first definition.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// First step of the start-up chain, implemented by the host. The environment it delivers is what
// creates controllers, so nothing else in this header can be reached before Invoke has run.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Test error_code before touching created, which is not usable on failure. The pointer is lent
  // for the length of the call: a host that keeps it must AddRef it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code,
                                           ICoreWebView2Environment* created) = 0;
};

// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// Second step of the chain, implemented by the host: the controller ties a web view to its parent
// window, and get_CoreWebView2 leads from it to the page itself.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // The same rules as for the environment: look at error_code first, and AddRef the controller to
  // keep it. When the last reference goes, the view goes with it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code,
                                           ICoreWebView2Controller* created) = 0;
};

// {57213F19-00E6-49FA-8E07-898EA01ECBD2} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
// Host-side receiver for what the page sends with window.chrome.webview.postMessage.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // As with any COM callback, sender and args are borrowed; Invoke must not Release them unless it
  // has taken its own reference.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// {AB00B74C-15F1-4646-80E8-E76341D25D71} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
// Host-side receiver that can answer a request itself. It is called only for addresses covered by
// a filter set with AddWebResourceRequestedFilter.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // The answer is given through args->put_Response before returning, unless a deferral was taken.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// {D4C185FE-C81C-4989-97AF-2D3FA7AB5651} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
// Host-side receiver for window.open and for links that ask for a new window.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// {9ADBE429-F36D-432B-9DDC-F8881FBD76E3} — SDK 1.0.622.22 (NavigationStarting and
// FrameNavigationStarting)
inline constexpr IID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
// One handler type serves top-level and frame navigations; the registration slot used decides
// which of them it hears.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// {49511172-CC67-4BCA-9923-137112F4C4CC} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
// Receives the outcome of one ExecuteScript call, after that call has already returned.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // The result is JSON text, not the bare value: a script that evaluates to the string a gives "a"
  // with its quotes, and undefined gives null. The string is valid only during the call, so copy
  // it to keep it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR result_as_json) = 0;
};

// {B99369F3-9B11-47B5-BC6F-8E7895FCEA17} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
// Reports that a document-start script has been registered. A page navigated to before this point
// may load without the script.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // The id is the key that RemoveScriptToExecuteOnDocumentCreated expects; copy it if the script
  // is to be removed later.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR id) = 0;
};

// {B96D755E-0319-4E92-A296-23436F46A1FC} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// Factory for controllers and for the responses used to answer intercepted requests. Like the
// other objects here it belongs to the thread that created it, and that thread must pump messages
// for the callbacks to arrive.
struct ICoreWebView2Environment : IUnknown {
  // Returns before the controller exists; a success code only means that the work has begun. The
  // result comes through handler, and parent must still be a valid window then.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // The response is returned with a reference the caller must release. Several headers go in one
  // string, separated by line breaks: "Content-Type: text/html\r\nCache-Control: no-store".
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                            LPCWSTR headers, ICoreWebView2WebResourceResponse** response) = 0;
  // As with each LPWSTR* result in these interfaces, the callee allocates the string and the
  // caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  // The plain IUnknown* only holds the place. Before calling such a slot, declare the real handler
  // interface, since the compiler cannot notice a wrong object here.
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* handler,
                                                                   event_token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(event_token token) = 0;
};

// {4D00C0D1-9434-4EB6-8078-8697A560334F} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2Controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
// Controls the view as a child of a window: size, visibility, focus, zoom and lifetime. The page
// content is reached through get_CoreWebView2.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  // Not linked to the parent's state: a host that minimises or hides its window must also set this
  // if the page is to count as hidden.
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is in the parent's client coordinates and does not follow the parent's size, so
  // it has to be set again on each resize. For a client area of 800 by 600 it is {0, 0, 800, 600}.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler,
                                                          event_token* token) = 0;
  // The token is the value written by the matching add_ call. It is 8 bytes passed by value, so
  // event_token must stay a 64-bit type.
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(event_token token) = 0;
  // Sets both values in one step, which avoids a layout with the new size and the old zoom.
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  // The published parameter is an enum; int has the same size and so keeps the call compatible.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler,
                                                           event_token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(event_token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, event_token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(event_token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, event_token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(event_token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler,
                                                              event_token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(event_token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  // To be called when the parent window moves, even if its size stays the same; otherwise popups
  // and dialogs of the page can appear at the old place.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the view down and releases its browser resources. Later calls on the controller or its
  // web view fail, so this comes last, before the references are released.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Returns a counted reference; the caller releases it.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// {C979903E-D4CA-4228-92EB-47EE3FA96EAB} — SDK 1.0.774.44
inline constexpr IID IID_ICoreWebView2Controller2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
// Extends the same vtable: IUnknown takes slots 0 to 2 and the base controller's 23 methods take 3
// to 25, so the first method here is slot 26. Ask for it with QueryInterface on the controller,
// which fails on a runtime older than this interface.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(color* value) = 0;
  // Shows before the page has painted and wherever the page itself is transparent. Setting it
  // before the first navigation avoids a flash of the default white.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(color value) = 0;
};

// {E562E4F0-D7FA-43AC-8D71-C05150499F00} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2Settings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
// Switches for one web view. A change generally takes effect at the next navigation, so settings
// belong before the first Navigate. The get and put slots alternate, and that order is part of the
// ABI.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
  // Concerns the page's own scripts; scripts run by the host through ExecuteScript still work when
  // this is off.
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
  // Must be on for postMessage from the page to raise WebMessageReceived and for the host's
  // PostWebMessage calls to reach the page.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
  // When off, alert, confirm and prompt show no dialog of the runtime's own.
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
  // Concerns objects added with AddHostObjectToScript; web messages have their own switch above.
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
  // Stops the user's zooming with Ctrl and the keys or the wheel; put_ZoomFactor on the controller
  // still works.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// {76ECEACB-0462-4D94-AC83-423A6793775E} — SDK 1.0.622.22. Declared up to the last slot used
// (RemoveWebResourceRequestedFilter); later slots are never called.
inline constexpr IID IID_ICoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
// Calls go by slot number, not by name: Navigate is the third method, so after IUnknown's slots 0
// to 2 it is slot 5. Removing, moving or inserting a line here makes each later call land in the
// wrong function without any compile error.
struct ICoreWebView2 : IUnknown {
  // The settings object belongs to this view; the returned reference is the caller's to release.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Returns before the page has loaded. The address must be absolute, with its scheme: "example"
  // alone is refused.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // The slot accepts any IUnknown, but the runtime expects the navigation handler declared above.
  // Pass exactly that interface pointer, because its Invoke is called through the vtable.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(event_token t) = 0;
  // Takes the same handler interface as add_NavigationStarting, but is raised for frames inside
  // the page. A rule on allowed addresses needs both registrations to cover frames too.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(event_token t) = 0;
  // The script runs in each document created afterwards, before the page's own scripts, and also
  // in its frames. It does nothing to a document that is already loaded.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Runs once in the current top-level document and returns before the script has finished. The
  // handler may be null if the result does not matter.
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream, IUnknown* h) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // The page receives the parsed value: {"n":1} arrives as an object in event.data. Text that is
  // not valid JSON makes the call fail.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  // The page receives the text unchanged as a string, so JSON sent this way has to be parsed by
  // the page.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  // Register before navigating, or messages sent early by the page are lost.
  virtual HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR params,
                                                               IUnknown* h) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event,
                                                                     IUnknown** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Without a handler the runtime opens its own popup window for such requests.
  virtual HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* h,
                                                                         event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(event_token t) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) = 0;
  // Registration alone brings no events; at least one filter must also be added.
  virtual HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, event_token* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(event_token t) = 0;
  // The address may contain * for any run of characters and ? for one. Only matching requests
  // reach the handler, and the others load as usual.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  web_resource_context context) = 0;
  // Must be given the same address and context as the filter that was added; a pair that was never
  // added is an error.
  virtual HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, web_resource_context context) = 0;
};

// {0F99A40C-E962-4207-9E92-E3D542EFF849} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
// One message from the page, offered in two forms. Read what is needed during Invoke.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The address of the document that sent the message: the host can compare it with its own page's
  // address before acting on the content.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  // Works for any message, and encodes strings too: postMessage("a") gives "a" with quotes.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Succeeds only if the page posted a string: postMessage("a") gives the bare a, while
  // postMessage({n: 1}) returns an error, which the caller must expect.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// {453E667F-12C7-49D4-BE6D-DDBE7956F57A} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
// Joins an intercepted request to the response the host chooses for it.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** resp) = 0;
  // Takes a response made by CreateWebResourceResponse. If none is set, the request carries on as
  // if there were no handler.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* resp) = 0;
  // Lets the host answer after Invoke has returned; the request then waits until the deferral is
  // completed. That method is not declared here, so its interface must be added before this slot
  // is of use.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(web_resource_context* context) = 0;
};

// {97055CD4-512C-4264-8B5F-E3F446CEA6A5} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2WebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
// What the page asked for. The put_ slots change the request before it goes out, when the host
// does not answer it.
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  // A request without a body, such as a plain GET, gives a null stream.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;
};

// {AAFCC94F-FA27-48FD-97DF-830EF75AAEC9} — SDK 1.0.622.22 (created by the environment; the host
// only hands it back, so no slot of its own is called)
inline constexpr IID IID_ICoreWebView2WebResourceResponse = {
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
// Carries only IUnknown's methods, enough to count references and to hand the pointer from the
// environment to put_Response. To call anything more, its published slots must first be added in
// order.
struct ICoreWebView2WebResourceResponse : IUnknown {};

// {34ACB11C-FC37-4418-9132-F9C21D1EAFB9} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
// The host's decision on a new-window request: supply a view, mark the request as handled, or
// leave it to the runtime.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // The supplied view becomes the target of the request, and should not have been navigated by the
  // host beforehand.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
  // TRUE without a supplied view opens nothing, which lets the host block the request or send the
  // address elsewhere. FALSE without a view lets the runtime open its own window.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
};

// {5B495469-E119-438A-9B18-7604F25F2E49} — SDK 1.0.622.22
inline constexpr IID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
// Describes a navigation before it takes place, while it can still be stopped.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  // A redirect raises the event again with the new address, so an address check has to run each
  // time and not just for the first one.
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Set to TRUE before Invoke returns to stop the navigation; there is no deferral in this
  // interface to decide later.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // Stays the same across the redirects of one navigation, so it can link their events together.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// The one export of the runtime's EmbeddedBrowserWebView.dll that Microsoft's loader calls
// (undocumented; its shape is the one the open-source loaders use): whether the caller is a
// loader, the runtime type (0 installed, 1 fixed version), the user-data folder, an
// ICoreWebView2EnvironmentOptions* (the host passes none) and the completion handler.
using create_environment_internal_fn = HRESULT(STDAPICALLTYPE*)(
    bool custom_loader, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

} // namespace wv2
