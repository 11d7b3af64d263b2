// The program's pages: one WebView2 environment for all windows (one user-data folder, so one
// local storage), one controller per window. The runtime is found and started by
// webview2_loader.cpp.
#include "core/identity.hpp"
#include "page_host.hpp"
#include "paths.hpp"
#include "shell.hpp"
#include "startup_error.hpp"
#include "text.hpp"
#include "webview2.hpp"
#include "webview2_loader.hpp"
#include "window.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <shlwapi.h>
#include <type_traits>

namespace tavrell::platform::win32 {

namespace {

using namespace wv2;

// A COM object that answers one WebView2 callback interface with a function.
template <class Interface, class... Args> class callback final : public Interface {
public:
  // iid is kept by reference and must outlive the object; the callers here pass the named IID
  // constants.
  callback(const IID& iid, std::function<HRESULT(Args...)> fn) : m_iid(iid), m_fn(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Answers for IUnknown and the one callback interface. As COM requires, the returned pointer
    // carries its own reference, and a refusal sets the output to null.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    // The object lives on the heap and belongs to its reference count, so nothing else may delete
    // it.
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_fn(args...); }

private:
  // Starts at 1, the reference held by whoever called make_callback.
  std::atomic<ULONG> m_refs{1};
  const IID& m_iid;
  std::function<HRESULT(Args...)> m_fn;
};

// The caller owns the returned reference and releases it after handing the object to the web view,
// which keeps its own for as long as it needs the callback. type_identity_t keeps fn out of
// template deduction, so a lambda converts to the std::function and Args comes only from the
// explicit list.
template <class Interface, class... Args>
Interface* make_callback(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
  return new callback<Interface, Args...>(iid, std::move(fn));
}

// Owns one COM reference.
template <class T> class com_ptr {
public:
  com_ptr() = default;
  // Takes over a reference the caller already owns, without an AddRef. A borrowed pointer needs
  // its own AddRef first.
  explicit com_ptr(T* p) : m_p(p) {}
  ~com_ptr() { reset(); }
  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;
  // The source is emptied, so the single reference is released once.
  com_ptr(com_ptr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  com_ptr& operator=(com_ptr&& o) noexcept {
    // Without this test, moving an object onto itself would release the reference and then lose
    // the pointer.
    if (this != &o) {
      reset();
      m_p = o.m_p;
      o.m_p = nullptr;
    }
    return *this;
  }
  void reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  // For calls that write an already counted pointer into an output argument. The old reference is
  // released first, since the write would otherwise leak it.
  T** put() {
    reset();
    return &m_p;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

private:
  T* m_p = nullptr;
};

// A string the web view allocated for us.
std::string take_string(LPWSTR s) {
  if (!s) return {};
  std::string out = narrow(s);
  CoTaskMemFree(s);
  return out;
}

// "https://host:port/path?q" → "https://host:port"
std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  const auto path_start = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, path_start));
}

// Pads to eight digits, so E_FAIL reads "0x80004005".
std::string hresult_text(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

class webview_engine;

// One window's page. It goes through two asynchronous steps: start asks the environment for a
// controller, then on_controller wires up the web view and navigates. Until then m_controller and
// m_webview are null, so calls such as resize and focus must check them. Once running, on_resource
// serves the page's files, on_message and eval_script carry traffic each way, and on_navigation
// keeps the window on the page origin.
class webview_page final : public page_host {
public:
  webview_page(webview_engine& engine, win32_window& window, const window_settings& settings)
      : m_engine(engine), m_window(window), m_settings(settings) {}
  ~webview_page() override;

  void start(ICoreWebView2Environment* env); // the environment is ready (now or later)
  void resize(const RECT& client) override {
    // Remembered even without a controller, because on_controller applies the last bounds when it
    // arrives.
    m_bounds = client;
    if (m_controller) m_controller->put_Bounds(client);
  }
  void set_visible(bool visible) override {
    m_visible = visible;
    if (m_controller) m_controller->put_IsVisible(visible ? TRUE : FALSE);
  }
  void focus() override {
    if (m_controller) m_controller->MoveFocus(0); // COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
  }
  void eval_script(std::string script) override;

private:
  HRESULT on_controller(HRESULT hr, ICoreWebView2Controller* controller);
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool top);
  [[nodiscard]] bool shows_page_set() const;

  // The engine must outlive the page, whose destructor calls forget on it.
  webview_engine& m_engine;
  win32_window& m_window;
  // A copy, because on_controller reads it long after attach has returned.
  window_settings m_settings;
  RECT m_bounds{};
  bool m_visible = false;
  com_ptr<ICoreWebView2Controller> m_controller;
  com_ptr<ICoreWebView2> m_webview;
  // Declared last and so destroyed first: the weak references held by callbacks have expired by
  // the time m_webview and m_controller are released.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // callbacks may outlive us
};

// Owns the environment shared by all pages. start must come first, since it sets m_shell and
// requests the environment. Pages attached before the answer wait in m_waiting and are started by
// on_environment; later ones start at once in attach.
class webview_engine final : public page_engine {
public:
  result<void> start(win32_shell& shell) override;
  std::wstring failure_message(std::string_view line) const override {
    // m_missing separates a runtime that was not found, where the detailed reason is known, from
    // one that was found but failed.
    return m_missing ? runtime_missing_message(*m_missing) : runtime_refused_message(line);
  }
  std::unique_ptr<page_host> attach(win32_window& window,
                                    const window_settings& settings) override {
    auto page = std::make_unique<webview_page>(*this, window, settings);
    if (m_env)
      page->start(m_env.get());
    else
      m_waiting.push_back(page.get());
    return page;
  }
  // Harmless for a page that is not waiting, so the page's destructor can call it every time.
  void forget(webview_page* page) { std::erase(m_waiting, page); }
  win32_shell& shell() { return *m_shell; }
  ICoreWebView2Environment* environment() const { return m_env.get(); }

private:
  HRESULT on_environment(HRESULT hr, ICoreWebView2Environment* env);

  win32_shell* m_shell = nullptr;
  std::optional<webview2::problem> m_missing; // why start() found no runtime
  com_ptr<ICoreWebView2Environment> m_env;
  // Plain pointers without ownership; a page removes itself through forget when it is destroyed.
  std::vector<webview_page*> m_waiting; // windows made before the environment was ready
};

result<void> webview_engine::start(win32_shell& shell) {
  m_shell = &shell;
  auto data_dir = local_data_directory();
  if (!data_dir) return data_dir.error_value();
  std::error_code ec;
  // The error-code overload does not throw, and start goes on with the same path whatever ec says.
  std::filesystem::create_directories(*data_dir, ec);

  // The lambda holds a plain pointer to the engine, so the engine must still exist when the
  // runtime answers.
  auto* handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>(
      wv2::IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT hr, ICoreWebView2Environment* env) { return on_environment(hr, env); });
  auto failure = create_webview2_environment(data_dir->wstring(), handler);
  // Drops the creator's reference on success and failure alike. When no runtime was found the
  // handler was never passed on, and this deletes it.
  handler->Release();
  if (failure) {
    // Stays empty when a runtime was found but did not start, which steers failure_message to its
    // other text.
    m_missing = failure->missing;
    return fail(failure->text);
  }
  return {};
}

HRESULT webview_engine::on_environment(HRESULT hr, ICoreWebView2Environment* env) {
  if (FAILED(hr) || !env) {
    // The runtime answered late that it cannot serve us: the program cannot show anything.
    const std::string line = std::string(identity::startup_error) +
                             " : WebView2 : environnement indisponible " + hresult_text(hr);
    std::fprintf(stderr, "%s\n", line.c_str());
    show_startup_error(runtime_refused_message(line)); // before the exit request ends the loop
    (void)m_shell->request_exit(1);
    return S_OK;
  }
  // env is only lent for the duration of the call, so the engine adds the reference that m_env
  // will release.
  env->AddRef();
  *m_env.put() = env;
  // The list is moved out before the loop, so a change to m_waiting while pages start cannot
  // invalidate the iteration.
  auto waiting = std::move(m_waiting);
  m_waiting.clear();
  for (auto* page : waiting)
    page->start(env);
  return S_OK;
}

webview_page::~webview_page() {
  *m_alive = false;
  // A page destroyed before the environment is ready must leave the waiting list, or
  // on_environment would start a dead object.
  m_engine.forget(this);
  // Close shuts the browser view down explicitly; releasing our references alone would not do so
  // while others are held.
  if (m_controller) m_controller->Close();
}

void webview_page::start(ICoreWebView2Environment* env) {
  // Held weakly, so the callback does not keep the flag alive and can tell that the page has gone
  // before it touches this.
  std::weak_ptr<bool> alive = m_alive;
  auto* handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                ICoreWebView2Controller*>(
      wv2::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, alive](HRESULT hr, ICoreWebView2Controller* c) {
        if (alive.expired()) return S_OK;
        return on_controller(hr, c);
      });
  env->CreateCoreWebView2Controller(m_window.hwnd(), handler);
  handler->Release();
}

// Order matters here: settings, scripts, the request filter and the event handlers are all in
// place before Navigate, so the first document is already subject to them.
HRESULT webview_page::on_controller(HRESULT hr, ICoreWebView2Controller* controller) {
  if (FAILED(hr) || !controller) return S_OK; // the window stays, dark and empty
  // The controller is lent for this call; the added reference becomes the one m_controller owns.
  controller->AddRef();
  *m_controller.put() = controller;
  if (FAILED(m_controller->get_CoreWebView2(m_webview.put())) || !m_webview) return S_OK;

  // The page's background until it paints, the same dark as the window behind it.
  com_ptr<wv2::ICoreWebView2Controller2> controller2;
  // A controller without this interface merely keeps its default background; the page still loads.
  if (SUCCEEDED(m_controller->QueryInterface(wv2::IID_ICoreWebView2Controller2,
                                             reinterpret_cast<void**>(controller2.put())))) {
    const auto& bg = m_settings.background;
    // The web view's color starts with alpha, hence the order a, r, g, b.
    controller2->put_DefaultBackgroundColor(wv2::color{bg.a, bg.r, bg.g, bg.b});
  }

  com_ptr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(m_webview->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE); // the bridge is the only way to the host
    settings->put_IsStatusBarEnabled(FALSE);
  }

  // Placed scripts run in this order before any script of each new document.
  for (const auto& script : m_settings.init_scripts) {
    const std::wstring w = widen(script);
    // Nothing depends on the outcome, so the completion handler only reports success.
    auto* done =
        make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                      LPCWSTR>(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                               [](HRESULT, LPCWSTR) { return S_OK; });
    m_webview->AddScriptToExecuteOnDocumentCreated(w.c_str(), done);
    done->Release();
  }

  const std::string origin = m_engine.shell().page_origin();
  const std::wstring filter = widen(origin + "/*");
  // WebResourceRequested is raised only for addresses that match a filter, so without this line
  // on_resource would not be called.
  m_webview->AddWebResourceRequestedFilter(filter.c_str(), wv2::web_resource_context_all);

  std::weak_ptr<bool> alive = m_alive;
  // Each registration overwrites the token. No handler is removed on its own, so the values are
  // not kept.
  wv2::event_token token{};
  auto* on_request = make_callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs*>(
      wv2::IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return alive.expired() ? S_OK : on_resource(args);
      });
  m_webview->add_WebResourceRequested(on_request, &token);
  on_request->Release();

  auto* on_msg = make_callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                               ICoreWebView2WebMessageReceivedEventArgs*>(
      wv2::IID_ICoreWebView2WebMessageReceivedEventHandler,
      [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        return alive.expired() ? S_OK : on_message(args);
      });
  m_webview->add_WebMessageReceived(on_msg, &token);
  on_msg->Release();

  // Windows show the page set and nothing else, in the top document and in frames alike.
  for (const bool top : {true, false}) {
    auto* on_nav = make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>(
        wv2::IID_ICoreWebView2NavigationStartingEventHandler,
        [this, alive, top](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          return alive.expired() ? S_OK : on_navigation(args, top);
        });
    if (top)
      m_webview->add_NavigationStarting(on_nav, &token);
    else
      m_webview->add_FrameNavigationStarting(on_nav, &token);
    on_nav->Release();
  }

  // Pages never open windows of their own; links go to the system's browser.
  auto* on_new_window = make_callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                      ICoreWebView2NewWindowRequestedEventArgs*>(
      wv2::IID_ICoreWebView2NewWindowRequestedEventHandler,
      [this, alive](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Set before any early return, so that no window opens even when the page is gone or the
        // URI cannot be read.
        args->put_Handled(TRUE);
        LPWSTR raw_uri = nullptr;
        if (alive.expired() || FAILED(args->get_Uri(&raw_uri))) return S_OK;
        const std::string uri = take_string(raw_uri);
        if (shell_client* client = m_engine.shell().client())
          client->on_navigation_refused(m_window, uri);
        return S_OK;
      });
  m_webview->add_NewWindowRequested(on_new_window, &token);
  on_new_window->Release();

  m_controller->put_Bounds(m_bounds);
  // The window may have been shown while the controller was being created, so the window itself is
  // asked.
  m_controller->put_IsVisible(IsWindowVisible(m_window.hwnd()) ? TRUE : FALSE);
  const std::wstring url = widen(origin + "/" + m_settings.page);
  m_webview->Navigate(url.c_str());
  return S_OK;
}

// Answers requests for the page origin from the client, in memory. Returning without put_Response
// leaves the request to the web view, which is what happens on each early exit.
HRESULT webview_page::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  shell_client* client = m_engine.shell().client();
  ICoreWebView2Environment* env = m_engine.environment();
  if (!client || !env) return S_OK;
  com_ptr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR raw_uri = nullptr;
  if (FAILED(request->get_Uri(&raw_uri))) return S_OK;
  const std::string uri = take_string(raw_uri);
  const std::string origin = m_engine.shell().page_origin();
  if (origin_of(uri) != origin) return S_OK; // not ours: the web view fetches it itself

  // The origin is a prefix of uri at this point, so cutting its length leaves the path:
  // "/a.js?v=1", then "/a.js" once the query is dropped. The client therefore never sees a query
  // or fragment.
  std::string path = uri.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  const page_response answer = client->on_page_request(path);

  // Header lines are joined by CR LF with none after the last.
  std::string headers = "Content-Type: " + answer.content_type;
  for (const auto& [name, value] : answer.headers)
    headers += "\r\n" + name + ": " + value;
  // The stream copies the bytes, so it does not depend on answer, which ends with this method.
  com_ptr<IStream> body(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                          static_cast<UINT>(answer.body.size())));
  if (!body) return S_OK;
  // The API wants a reason phrase beside the status; whatever is neither 200 nor 404 gets "Error".
  const wchar_t* reason = answer.status == 200   ? L"OK"
                          : answer.status == 404 ? L"Not Found"
                                                 : L"Error";
  com_ptr<ICoreWebView2WebResourceResponse> response;
  const std::wstring wheaders = widen(headers);
  if (SUCCEEDED(env->CreateWebResourceResponse(body.get(), answer.status, reason, wheaders.c_str(),
                                               response.put())))
    args->put_Response(response.get());
  return S_OK;
}

HRESULT webview_page::on_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool top) {
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Uri(&raw_uri))) {
    // A destination that cannot be read cannot be compared with the page origin, so it is refused.
    args->put_Cancel(TRUE);
    return S_OK;
  }
  const std::string uri = take_string(raw_uri);
  if (origin_of(uri) == m_engine.shell().page_origin()) return S_OK;
  args->put_Cancel(TRUE);
  shell_client* client = m_engine.shell().client();
  // Only refused top-level navigations are reported to the client; a frame's is cancelled
  // silently.
  if (top && client) client->on_navigation_refused(m_window, uri);
  return S_OK;
}

// Asks the web view what it shows now rather than trusting the last Navigate call. No web view or
// no readable source counts as no.
bool webview_page::shows_page_set() const {
  LPWSTR raw_source = nullptr;
  if (!m_webview || FAILED(m_webview->get_Source(&raw_source))) return false;
  return origin_of(take_string(raw_source)) == m_engine.shell().page_origin();
}

// Only the top document reaches this event: a frame's postMessage is raised on the frame's own
// object, which the host never listens to, so frames cannot speak for the page.
HRESULT webview_page::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  shell_client* client = m_engine.shell().client();
  if (!client) return S_OK;
  LPWSTR raw_source = nullptr;
  if (FAILED(args->get_Source(&raw_source))) return S_OK;
  // The origin comes from the web view's own record of the sending document.
  const std::string origin = origin_of(take_string(raw_source));
  LPWSTR raw_text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return S_OK; // not a string: not ours
  const std::string text = take_string(raw_text);
  // shared_from_this hands the client a shared reference, so the window must already be owned by a
  // shared_ptr.
  client->on_page_message(m_window.shared_from_this(), origin, text);
  return S_OK;
}

// Scripts are dropped, not queued, when the page is not showing, so a caller cannot count on one
// sent before the first navigation.
void webview_page::eval_script(std::string script) {
  // No page yet, or not one of ours: replies and events carry sign-in tickets.
  if (!shows_page_set()) return;
  const std::wstring w = widen(script);
  auto* done = make_callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
  m_webview->ExecuteScript(w.c_str(), done); // fire and forget: a page that went away is fine
  done->Release();
}

} // namespace

std::unique_ptr<page_engine> make_page_engine() {
  return std::make_unique<webview_engine>();
}

} // namespace tavrell::platform::win32
