#include "shell.hpp"

#include "core/identity.hpp"
#include "core/page_set.hpp"
#include "core/startup_trace.hpp"
#include "core/window_layout.hpp"
#include "gobject.hpp"
#include "tray.hpp"

#include <algorithm>
#include <csignal>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <iostream>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace tavrell::platform::gtk {
namespace {

// Converts GDK's logical coordinates to device pixels with the monitor's integer scale: a 1280x720
// monitor at scale 2 comes out as 2560x1440, its origin multiplied the same way.
monitor from_gdk(GdkMonitor* m) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  const int scale = gdk_monitor_get_scale_factor(m);
  monitor out;
  out.x = r.x * scale;
  out.y = r.y * scale;
  out.width = static_cast<std::uint32_t>(r.width * scale);
  out.height = static_cast<std::uint32_t>(r.height * scale);
  out.scale_factor = scale;
  GdkRectangle work{};
  gdk_monitor_get_workarea(m, &work);
  out.work_x = work.x * scale;
  out.work_y = work.y * scale;
  // The clamp comes before the unsigned cast: a width of -1 would otherwise turn into about four
  // billion pixels.
  out.work_width = static_cast<std::uint32_t>(std::max(0, work.width) * scale);
  out.work_height = static_cast<std::uint32_t>(std::max(0, work.height) * scale);
  return out;
}

// A hidden main window still signs in, keeps the tooltip and sends reminders: its page's
// timers must not be slowed down the way a background tab's are.
void keep_hidden_pages_running(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(f);
    // The names WebKit gives these features have changed across releases: both are matched.
    if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageDOMTimerThrottlingEnabled" ||
        id == "HiddenPageDOMTimerThrottlingAutoIncreases")
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
}

// Every window carries the program's icon.
void set_default_icon() {
  const auto png = embedded_icon_png();
  // The icon is optional: with no data, or data that fails to decode, windows keep GTK's default
  // and startup goes on.
  if (png.empty()) return;
  gobject_ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr))
    return;
  // The pixbuf belongs to the loader; GTK takes its own reference, so the loader may go at the end
  // of the scope.
  if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get()))
    gtk_window_set_default_icon(icon);
}

} // namespace

// The constructing thread is recorded as the main one, so the shell must be built on the thread
// that later calls run().
gtk_shell::gtk_shell(shell_folders folders)
    : m_folders(std::move(folders)), m_main_thread(std::this_thread::get_id()) {}

gtk_shell::~gtk_shell() {
  // Windows go first because they were created from the context and settings released below. One
  // that a caller still shares outlives this call.
  m_windows.clear();
  if (m_settings) g_object_unref(m_settings);
  if (m_context) g_object_unref(m_context);
}

std::string gtk_shell::page_origin() const {
  return std::string(scheme) + "://" + host;
}

bool gtk_shell::is_main_thread() const {
  return std::this_thread::get_id() == m_main_thread;
}

result<void> gtk_shell::start_web_context() {
  // The pages are drawn without the GPU (see the settings below), so WebKit's DMA-BUF renderer,
  // which hands GPU buffers to this process, is never used; looking for it at the context's
  // creation loads and probes the GL drivers, which cost most of the start before the page's
  // process could even be launched (about 85 of 90 ms here). Set before the context exists, and
  // passed on to the web processes; a value given by whoever starts the program wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // JavaScriptCore marks in parallel with up to eight threads, which exit when idle: a quiet
  // page's small collections started eight threads about every 15 s and stopped them again,
  // some 15 % of the web process's idle CPU. Two markers keep parallel marking for a large
  // legion's heap.
  g_setenv("JSC_numberOfGCMarkers", "2", FALSE);
  // One context with a lasting data folder: local storage outlives the run and is shared by
  // all windows, which see each other's writes as storage events.
  gobject_ref<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", m_folders.web_data.c_str(), "base-cache-directory",
      m_folders.web_cache.c_str(), nullptr));
  m_context = webkit_web_context_new_with_website_data_manager(data.get());
  if (!m_context) return fail("impossible de créer le contexte web");
  webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(m_context, scheme, &gtk_shell::on_scheme_request, this,
                                         nullptr);
  // Pages of the private origin are a secure context and may reach the Legion server.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  m_settings = webkit_settings_new();
  // Pages are inspectable only when whoever starts the program asks WebKit for its remote
  // inspector (the end-to-end tests drive the pages through it).
  webkit_settings_set_enable_developer_extras(m_settings,
                                              g_getenv("WEBKIT_INSPECTOR_HTTP_SERVER") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(m_settings, FALSE);
  // The pages are light; drawing them without GPU compositing works on every display,
  // including ones without GL (a remote or virtual display showed only the background).
  webkit_settings_set_hardware_acceleration_policy(m_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  keep_hidden_pages_running(m_settings);
  return {};
}

// Answers each request in full before returning, on the main thread, so a slow on_page_request()
// holds up the whole interface.
void gtk_shell::on_scheme_request(WebKitURISchemeRequest* request, void* self) {
  auto* shell = static_cast<gtk_shell*>(self);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!uri || !host || std::string_view(host) != gtk_shell::host || !shell->m_client) {
    if (uri) g_uri_unref(uri);
    gerror err;
    g_set_error_literal(err.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "absent des pages");
    webkit_uri_scheme_request_finish_error(request, *err.out());
    return;
  }
  // Copied into a string because the parsed URI owns the characters and is released just below.
  std::string path = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) path += std::string("?") + query;
  g_uri_unref(uri);

  // The check avoids building the label when tracing is off.
  if (startup_trace::enabled()) startup_trace::mark(("request " + path).c_str());
  auto answer = shell->m_client->on_page_request(path);
  const auto size = static_cast<gint64>(answer.body.size());
  // g_bytes_new copies the body, and the stream keeps its own reference to the bytes, so the reply
  // can be read after `answer` is gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  gobject_ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  gobject_ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Returns 1 when there is no display or no web context, without calling the client; otherwise
// blocks until the loop ends and returns the code given to request_exit(), 0 by default.
int gtk_shell::run(shell_client& client) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << identity::startup_error
              << " : pas d'affichage graphique (DISPLAY ou WAYLAND_DISPLAY)" << std::endl;
    return 1;
  }
  startup_trace::mark("gtk ready");
  if (auto r = start_web_context(); !r) {
    std::cerr << identity::startup_error << " : " << r.error_text() << std::endl;
    return 1;
  }
  startup_trace::mark("web context ready");
  set_default_icon();
  // Set before any source below is added, since their callbacks go through m_client.
  m_client = &client;
  m_running = true;
  g_signal_connect(gdk_screen_get_default(), "monitors-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer self) {
                     if (auto* c = static_cast<gtk_shell*>(self)->m_client)
                       c->on_monitors_changed();
                   }),
                   this);
  // The session ends the program with SIGTERM at log-out: leave like "Quitter" does, so the
  // window geometry is written.
  for (int signal : {SIGTERM, SIGINT})
    g_unix_signal_add(
        signal,
        [](gpointer self) -> gboolean {
          (void)static_cast<gtk_shell*>(self)->request_exit(0);
          // GLib calls this from the main loop, not in signal context, so ordinary code may run
          // here. Staying installed means a repeated signal also lands here.
          return G_SOURCE_CONTINUE;
        },
        this);
  // Deferred to an idle source so that on_ready() runs inside gtk_main(): a request_exit() made
  // there has a loop to quit.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<gtk_shell*>(self)->m_client->on_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  m_running = false;

  std::deque<std::function<void()>> dropped;
  {
    // Once m_ended is set under the lock, post() refuses work, so nothing can be queued after this
    // swap. The tasks are destroyed outside the lock because their destructors may run code that
    // calls post(), which would deadlock on this mutex.
    std::lock_guard lock(m_mutex);
    m_ended = true;
    dropped.swap(m_tasks);
  }
  dropped.clear(); // a thread waiting on one of them wakes up with an error
  return m_exit_code;
}

// Callable from any thread. True means queued, not executed: a task still waiting when the loop
// ends is destroyed without running.
bool gtk_shell::post(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  if (m_ended) return false;
  m_tasks.push_back(std::move(task));
  // One idle source serves a whole batch: three posts before the loop gets round to it add three
  // tasks but a single drain.
  if (!m_drain_scheduled) {
    m_drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &gtk_shell::drain, this, nullptr);
  }
  return true;
}

int gtk_shell::drain(void* self) {
  auto* shell = static_cast<gtk_shell*>(self);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(shell->m_mutex);
    // Taking the queue and clearing the flag together lets a running task call post(): the new
    // task enters the emptied queue and schedules another drain instead of extending this one.
    tasks.swap(shell->m_tasks);
    shell->m_drain_scheduled = false;
  }
  // Runs in posting order without the lock. A task that quits the loop does not stop the rest of
  // its batch.
  for (auto& task : tasks)
    task();
  return G_SOURCE_REMOVE;
}

result<std::shared_ptr<window>> gtk_shell::create_window(const window_settings& settings) {
  if (!is_main_thread()) return fail("les fenêtres se créent sur le fil principal");
  // The context exists only once run() has started, and the client dereferenced below is set right
  // after it.
  if (!m_context) return fail("la boucle d'événements ne tourne pas");
  for (const auto& w : m_windows)
    if (w->label() == settings.label)
      return fail("une fenêtre « " + settings.label + " » existe déjà");
  // Overlays join the main window's web process: one process for all pages.
  WebKitWebView* related = nullptr;
  // If the main window does not exist yet, `related` stays null, so the main window has to be
  // created first for the process to be shared.
  if (settings.label != layout::main_label)
    for (const auto& w : m_windows)
      if (w->label() == layout::main_label) related = w->view();
  auto created =
      gtk_window::create(settings, m_context, m_settings, related, page_origin(), *m_client);
  if (!created) return created.error_value();
  // Only the destructor empties this list, so a label stays taken for the shell's lifetime.
  m_windows.push_back(created.value());
  return std::shared_ptr<window>(created.value());
}

std::vector<std::shared_ptr<window>> gtk_shell::windows() {
  return {m_windows.begin(), m_windows.end()};
}

// Empty without a display, and also when GDK names no primary monitor, so callers need a fallback.
std::optional<monitor> gtk_shell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) return std::nullopt;
  return from_gdk(m);
}

std::vector<monitor> gtk_shell::monitors() {
  std::vector<monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(from_gdk(m));
  return out;
}

result<std::unique_ptr<tray>> gtk_shell::create_tray(const tray_settings& settings,
                                                     tray_handler& handler) {
  auto created = gtk_tray::create(settings, handler, m_folders.icons);
  if (!created) return created.error_value();
  // The shell keeps no pointer to the tray; the caller owns it.
  return std::unique_ptr<tray>(std::move(created.value()));
}

result<void> gtk_shell::request_exit(int code) {
  if (!m_running) return fail("la boucle d'événements ne tourne pas");
  // Stored before quitting, because run() reads it after the loop; with several requests the last
  // code wins.
  m_exit_code = code;
  if (is_main_thread()) {
    gtk_main_quit();
    return {};
  }
  // gtk_main_quit() must run on the loop's thread, so other threads queue it behind the tasks
  // already posted.
  if (!post([] { gtk_main_quit(); })) return fail("la boucle d'événements est terminée");
  return {};
}

} // namespace tavrell::platform::gtk
