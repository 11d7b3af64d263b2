// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the wine tests only
// (wine cannot run the real runtime; this is never shipped). The suites lay it out as the real
// runtime is laid out (<runtime folder>\EBWebView\x64\) and register it as the updater does,
// so the program proper finds and starts it through its own loader under wine, and it records
// what the host asks of its web views. fake_webview2.rc gives it a version resource, which the
// host reads for a fixed-version runtime. Its objects are plain vtables whose slot numbers are
// counted here from the published interface listing, independently of
// src/platform/win32/webview2.hpp: a slot out of place in that header shows up as a wrong call in
// the log.
//
// TAVRELL_FAKE_WEBVIEW2: "fail-now" (the runtime refuses at once), "fail-later" (the environment
// reports a failure from the message loop), anything else: environment and controllers work;
// after navigating, each web view requests its page, posts two messages (one from the
// private origin, one from another) and tries two navigations (within the origin, and to a
// loopback http page), as a page would. The overlay "Une seule fois" then reports a foreign
// document as its source, as if a page had gone there anyway.
// TAVRELL_FAKE_LOG: the file the calls are written to (one line each).
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <objidl.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using slot = void*;

// Slots, IUnknown's three included.
constexpr int k_invoke = 3;
// ICoreWebView2Environment
constexpr int k_env_create_controller = 3, k_env_create_response = 4, k_env_slots = 8;
// ICoreWebView2Controller (+ Controller2)
constexpr int k_ctl_put_visible = 4, k_ctl_put_bounds = 6, k_ctl_move_focus = 12, k_ctl_close = 24,
              k_ctl_get_webview = 25, k_ctl_put_background = 27, k_ctl_slots = 28;
// ICoreWebView2
constexpr int k_wv_get_settings = 3, k_wv_get_source = 4, k_wv_navigate = 5,
              k_wv_add_navigation_starting = 7, k_wv_add_frame_navigation_starting = 17,
              k_wv_add_script = 27, k_wv_execute_script = 29, k_wv_add_web_message = 34,
              k_wv_add_new_window = 44, k_wv_add_resource_requested = 55,
              k_wv_add_resource_filter = 57, k_wv_slots = 60;
// ICoreWebView2Settings
constexpr int k_set_put_web_message = 6, k_set_put_status_bar = 10, k_set_put_host_objects = 16,
              k_set_slots = 21;
// event arguments
constexpr int k_rra_get_request = 3, k_rra_put_response = 5, k_rra_slots = 8;
constexpr int k_req_get_uri = 3, k_req_slots = 10;
constexpr int k_wma_get_source = 3, k_wma_try_get_string = 5, k_wma_slots = 6;
constexpr int k_nsa_get_uri = 3, k_nsa_put_cancel = 8, k_nsa_slots = 10;

void log(const std::wstring& line) {
  const wchar_t* path = _wgetenv(L"TAVRELL_FAKE_LOG");
  if (!path) return;
  FILE* f = _wfopen(path, L"ab");
  if (!f) return;
  int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, s.data(), n, nullptr, nullptr);
  s += '\n';
  std::fwrite(s.data(), 1, s.size(), f);
  std::fclose(f);
}

HRESULT STDMETHODCALLTYPE not_implemented() {
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE accept() {
  return S_OK;
}

// Every fake object: a vtable pointer first, as COM lays it out, then its own data.
struct object {
  slot* vtbl;
  LONG refs = 1;
};

HRESULT STDMETHODCALLTYPE query(object* self, REFIID, void** out) {
  // The host asks the controller for Controller2; every fake answers for all it implements.
  *out = self;
  InterlockedIncrement(&self->refs);
  return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(object* self) {
  return InterlockedIncrement(&self->refs);
}
ULONG STDMETHODCALLTYPE release(object* self) {
  return InterlockedDecrement(&self->refs);
}

slot* make_vtable(int slots) {
  auto* v = new slot[slots];
  for (int i = 0; i < slots; ++i)
    v[i] = reinterpret_cast<slot>(&not_implemented);
  v[0] = reinterpret_cast<slot>(&query);
  v[1] = reinterpret_cast<slot>(&add_ref);
  v[2] = reinterpret_cast<slot>(&release);
  return v;
}

template <class... A> HRESULT invoke(IUnknown* handler, A... args) {
  auto** vtbl = *reinterpret_cast<slot**>(handler);
  return reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IUnknown*, A...)>(vtbl[k_invoke])(handler,
                                                                                        args...);
}

// Work for the message loop of the thread that made the call, as the runtime does it.
struct later_call {
  void (*fn)(void*);
  void* arg;
};
std::vector<std::pair<UINT_PTR, later_call>> g_timers;

void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  for (auto it = g_timers.begin(); it != g_timers.end(); ++it) {
    if (it->first != id) continue;
    const later_call call = it->second;
    g_timers.erase(it);
    call.fn(call.arg);
    return;
  }
}

void later(void (*fn)(void*), void* arg) {
  const UINT_PTR id = SetTimer(nullptr, 0, 10, &on_timer);
  g_timers.push_back({id, {fn, arg}});
}

// ----------------------------------------------------------------- strings the host reads
LPWSTR co_string(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// ----------------------------------------------------------------- response
struct response : object {
  int status = 0;
  std::wstring headers;
  size_t bytes = 0;
};
slot* g_response_vtbl = nullptr;

// ----------------------------------------------------------------- environment
struct environment : object {};
struct webview;

struct controller : object {
  HWND parent = nullptr;
  webview* view = nullptr;
};

struct settings : object {};

struct webview : object {
  controller* owner = nullptr;
  settings* prefs = nullptr;
  std::wstring url;
  IUnknown* on_resource = nullptr;
  IUnknown* on_message = nullptr;
  IUnknown* on_navigation = nullptr;
  IUnknown* on_frame_navigation = nullptr;
  std::wstring source; // the document shown
  int scripts = 0;
};

struct resource_args : object {
  std::wstring uri;
  response* answer = nullptr;
};
struct request : object {
  std::wstring uri;
};
struct message_args : object {
  std::wstring source;
  std::wstring text;
};
struct navigation_args : object {
  std::wstring uri;
  BOOL cancel = FALSE;
};

slot* g_env_vtbl = nullptr;
slot* g_ctl_vtbl = nullptr;
slot* g_wv_vtbl = nullptr;
slot* g_set_vtbl = nullptr;
slot* g_rra_vtbl = nullptr;
slot* g_req_vtbl = nullptr;
slot* g_wma_vtbl = nullptr;
slot* g_nsa_vtbl = nullptr;
environment* g_env = nullptr;

std::wstring label_of(HWND hwnd) {
  wchar_t title[128] = {};
  GetWindowTextW(hwnd, title, 128);
  return title;
}

HRESULT STDMETHODCALLTYPE env_create_response(environment*, IStream* content, int status,
                                              LPCWSTR reason, LPCWSTR headers, response** out) {
  auto* r = new response;
  r->vtbl = g_response_vtbl;
  r->status = status;
  r->headers = headers ? headers : L"";
  STATSTG st{};
  if (content && SUCCEEDED(content->Stat(&st, STATFLAG_NONAME))) r->bytes = st.cbSize.QuadPart;
  (void)reason;
  *out = r;
  return S_OK;
}

struct controller_job {
  IUnknown* handler;
  controller* made;
};

void finish_controller(void* arg) {
  auto* job = static_cast<controller_job*>(arg);
  invoke(job->handler, S_OK, static_cast<void*>(job->made));
  job->handler->Release();
  delete job;
}

HRESULT STDMETHODCALLTYPE env_create_controller(environment*, HWND parent, IUnknown* handler) {
  auto* c = new controller;
  c->vtbl = g_ctl_vtbl;
  c->parent = parent;
  auto* v = new webview;
  v->vtbl = g_wv_vtbl;
  v->owner = c;
  v->prefs = new settings;
  v->prefs->vtbl = g_set_vtbl;
  c->view = v;
  handler->AddRef();
  log(L"create-controller " + label_of(parent));
  later(&finish_controller, new controller_job{handler, c});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_visible(controller* c, BOOL visible) {
  log(L"visible " + label_of(c->parent) + (visible ? L" 1" : L" 0"));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_put_bounds(controller* c, RECT r) {
  log(L"bounds " + label_of(c->parent) + L" " + std::to_wstring(r.right - r.left) + L"x" +
      std::to_wstring(r.bottom - r.top));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_get_webview(controller* c, webview** out) {
  c->view->refs++;
  *out = c->view;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_put_background(controller* c, DWORD argb) {
  // COREWEBVIEW2_COLOR {A, R, G, B} passed by value in one register
  wchar_t buf[64];
  std::swprintf(buf, 64, L"background %ls a=%u r=%u g=%u b=%u", label_of(c->parent).c_str(),
                argb & 0xff, (argb >> 8) & 0xff, (argb >> 16) & 0xff, (argb >> 24) & 0xff);
  log(buf);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_get_settings(webview* v, settings** out) {
  v->prefs->refs++;
  *out = v->prefs;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE set_put(settings*, BOOL) {
  return S_OK;
}
HRESULT STDMETHODCALLTYPE set_put_host_objects(settings*, BOOL value) {
  log(std::wstring(L"host-objects ") + (value ? L"1" : L"0"));
  return S_OK;
}

struct script_job {
  IUnknown* handler;
};
void finish_script(void* arg) {
  auto* job = static_cast<script_job*>(arg);
  invoke(job->handler, S_OK, static_cast<LPCWSTR>(L"null"));
  job->handler->Release();
  delete job;
}

HRESULT STDMETHODCALLTYPE wv_add_script(webview* v, LPCWSTR script, IUnknown* handler) {
  v->scripts++;
  std::wstring s(script);
  log(L"placed-script " + label_of(v->owner->parent) + L" " + s.substr(0, 40));
  if (handler) {
    handler->AddRef();
    later(&finish_script, new script_job{handler});
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_execute_script(webview* v, LPCWSTR script, IUnknown* handler) {
  log(L"execute " + label_of(v->owner->parent) + L" " + std::wstring(script));
  if (handler) {
    handler->AddRef();
    later(&finish_script, new script_job{handler});
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_add_resource_filter(webview* v, LPCWSTR uri, int context) {
  log(L"filter " + label_of(v->owner->parent) + L" " + uri + L" " + std::to_wstring(context));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_add_resource_requested(webview* v, IUnknown* h, INT64* token) {
  h->AddRef();
  v->on_resource = h;
  *token = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_add_web_message(webview* v, IUnknown* h, INT64* token) {
  h->AddRef();
  v->on_message = h;
  *token = 2;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_get_source(webview* v, LPWSTR* out) {
  *out = co_string(v->source);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_add_navigation_starting(webview* v, IUnknown* h, INT64* token) {
  h->AddRef();
  v->on_navigation = h;
  *token = 4;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_add_frame_navigation_starting(webview* v, IUnknown* h, INT64* token) {
  h->AddRef();
  v->on_frame_navigation = h;
  *token = 5;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE nsa_get_uri(navigation_args* a, LPWSTR* out) {
  *out = co_string(a->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE nsa_put_cancel(navigation_args* a, BOOL cancel) {
  a->cancel = cancel;
  return S_OK;
}

// A navigation as the runtime announces it: shown unless a handler cancels it.
bool navigation(webview* v, IUnknown* handler, const std::wstring& uri, const wchar_t* kind) {
  navigation_args a;
  a.vtbl = g_nsa_vtbl;
  a.uri = uri;
  if (handler) invoke(handler, static_cast<IUnknown*>(nullptr), static_cast<void*>(&a));
  log(std::wstring(kind) + L" " + label_of(v->owner->parent) + L" " + uri +
      (a.cancel ? L" cancelled" : L" allowed"));
  return !a.cancel;
}

HRESULT STDMETHODCALLTYPE wv_add_new_window(webview*, IUnknown*, INT64* token) {
  *token = 3;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE rra_get_request(resource_args* a, request** out) {
  auto* r = new request;
  r->vtbl = g_req_vtbl;
  r->uri = a->uri;
  *out = r;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE rra_put_response(resource_args* a, response* r) {
  a->answer = r;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE req_get_uri(request* r, LPWSTR* out) {
  *out = co_string(r->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wma_get_source(message_args* a, LPWSTR* out) {
  *out = co_string(a->source);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wma_try_get_string(message_args* a, LPWSTR* out) {
  *out = co_string(a->text);
  return S_OK;
}

void go_elsewhere(void* arg) {
  auto* v = static_cast<webview*>(arg);
  v->source = L"http://127.0.0.1:9/evil";
  log(L"elsewhere " + label_of(v->owner->parent) + L" " + v->source);
}

// After navigating: the page's own requests and messages.
void act_as_page(void* arg) {
  auto* v = static_cast<webview*>(arg);
  const std::wstring label = label_of(v->owner->parent);
  for (const std::wstring& uri :
       {v->url, std::wstring(L"https://tavrell.localhost/fonts/x.woff2?v=2")}) {
    resource_args a;
    a.vtbl = g_rra_vtbl;
    a.uri = uri;
    invoke(v->on_resource, static_cast<IUnknown*>(nullptr), static_cast<void*>(&a));
    if (!a.answer) {
      log(L"resource " + label + L" " + uri + L" unanswered");
      continue;
    }
    std::wstring headers = a.answer->headers;
    for (auto& ch : headers)
      if (ch == L'\r' || ch == L'\n') ch = L'|';
    log(L"resource " + label + L" " + uri + L" " + std::to_wstring(a.answer->status) + L" " +
        std::to_wstring(a.answer->bytes) + L" " + headers);
  }
  for (const std::wstring& source : {v->url, std::wstring(L"https://evil.example/index.html")}) {
    message_args m;
    m.vtbl = g_wma_vtbl;
    m.source = source;
    m.text = L"{\"id\":41,\"cmd\":\"deep_link_get_current\"}";
    invoke(v->on_message, static_cast<IUnknown*>(nullptr), static_cast<void*>(&m));
  }
  for (const std::wstring& uri : {std::wstring(L"https://tavrell.localhost/index.html"),
                                  std::wstring(L"http://127.0.0.1:9/evil")})
    if (navigation(v, v->on_navigation, uri, L"navigation")) v->source = uri;
  navigation(v, v->on_frame_navigation, L"https://evil.example/frame", L"frame-navigation");
  if (label.find(L"Une seule fois") != std::wstring::npos) later(&go_elsewhere, v);
}

HRESULT STDMETHODCALLTYPE wv_navigate(webview* v, LPCWSTR uri) {
  v->url = uri;
  v->source = uri;
  log(L"navigate " + label_of(v->owner->parent) + L" " + uri + L" after " +
      std::to_wstring(v->scripts) + L" scripts");
  if (v->on_resource && v->on_message) later(&act_as_page, v);
  return S_OK;
}

void set(slot* v, int i, auto fn) {
  v[i] = reinterpret_cast<slot>(fn);
}

void build_vtables() {
  if (g_env_vtbl) return;
  g_response_vtbl = make_vtable(12);
  g_env_vtbl = make_vtable(k_env_slots);
  set(g_env_vtbl, k_env_create_controller, &env_create_controller);
  set(g_env_vtbl, k_env_create_response, &env_create_response);
  g_ctl_vtbl = make_vtable(k_ctl_slots);
  set(g_ctl_vtbl, k_ctl_put_visible, &ctl_put_visible);
  set(g_ctl_vtbl, k_ctl_put_bounds, &ctl_put_bounds);
  set(g_ctl_vtbl, k_ctl_move_focus, &accept);
  set(g_ctl_vtbl, k_ctl_close, &accept);
  set(g_ctl_vtbl, k_ctl_get_webview, &ctl_get_webview);
  set(g_ctl_vtbl, k_ctl_put_background, &ctl_put_background);
  g_wv_vtbl = make_vtable(k_wv_slots);
  set(g_wv_vtbl, k_wv_get_settings, &wv_get_settings);
  set(g_wv_vtbl, k_wv_navigate, &wv_navigate);
  set(g_wv_vtbl, k_wv_get_source, &wv_get_source);
  set(g_wv_vtbl, k_wv_add_navigation_starting, &wv_add_navigation_starting);
  set(g_wv_vtbl, k_wv_add_frame_navigation_starting, &wv_add_frame_navigation_starting);
  set(g_wv_vtbl, k_wv_add_script, &wv_add_script);
  set(g_wv_vtbl, k_wv_execute_script, &wv_execute_script);
  set(g_wv_vtbl, k_wv_add_web_message, &wv_add_web_message);
  set(g_wv_vtbl, k_wv_add_new_window, &wv_add_new_window);
  set(g_wv_vtbl, k_wv_add_resource_requested, &wv_add_resource_requested);
  set(g_wv_vtbl, k_wv_add_resource_filter, &wv_add_resource_filter);
  g_set_vtbl = make_vtable(k_set_slots);
  set(g_set_vtbl, k_set_put_web_message, &set_put);
  set(g_set_vtbl, k_set_put_status_bar, &set_put);
  set(g_set_vtbl, k_set_put_host_objects, &set_put_host_objects);
  g_rra_vtbl = make_vtable(k_rra_slots);
  set(g_rra_vtbl, k_rra_get_request, &rra_get_request);
  set(g_rra_vtbl, k_rra_put_response, &rra_put_response);
  g_req_vtbl = make_vtable(k_req_slots);
  set(g_req_vtbl, k_req_get_uri, &req_get_uri);
  g_wma_vtbl = make_vtable(k_wma_slots);
  set(g_wma_vtbl, k_wma_get_source, &wma_get_source);
  set(g_wma_vtbl, k_wma_try_get_string, &wma_try_get_string);
  g_nsa_vtbl = make_vtable(k_nsa_slots);
  set(g_nsa_vtbl, k_nsa_get_uri, &nsa_get_uri);
  set(g_nsa_vtbl, k_nsa_put_cancel, &nsa_put_cancel);
}

struct environment_job {
  IUnknown* handler;
  HRESULT result;
};
void finish_environment(void* arg) {
  auto* job = static_cast<environment_job*>(arg);
  invoke(job->handler, job->result, static_cast<void*>(SUCCEEDED(job->result) ? g_env : nullptr));
  job->handler->Release();
  delete job;
}

std::wstring mode() {
  const wchar_t* m = _wgetenv(L"TAVRELL_FAKE_WEBVIEW2");
  return m ? m : L"";
}

} // namespace

// The export Microsoft's loader calls: whether the caller is a loader, the runtime type (0
// installed, 1 fixed version), the user-data folder, the options and the completion handler.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool custom_loader, int runtime_type,
                                                PCWSTR user_data_folder, IUnknown* options,
                                                IUnknown* handler) {
  wchar_t self[MAX_PATH] = {};
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal), &module);
  GetModuleFileNameW(module, self, MAX_PATH);
  log(L"runtime type=" + std::to_wstring(runtime_type) + L" loader=" +
      (custom_loader ? L"1" : L"0") + L" options=" + (options ? L"1" : L"0") + L" " + self);
  log(std::wstring(L"environment ") + (user_data_folder ? user_data_folder : L"(none)"));
  if (mode() == L"fail-now") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  build_vtables();
  g_env = new environment;
  g_env->vtbl = g_env_vtbl;
  handler->AddRef();
  later(&finish_environment, new environment_job{handler, mode() == L"fail-later" ? E_FAIL : S_OK});
  return S_OK;
}
