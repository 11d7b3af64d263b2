#include "window.hpp"

#include "core/loading_screen.hpp"
#include "core/placed_scripts.hpp"
#include "core/startup_trace.hpp"
#include "gobject.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtk/gtk.h>
#include <utility>
#include <webkit2/webkit2.h>

namespace tavrell::platform::gtk {
namespace {

std::string css_colour(const rgba& c) {
  char text[96];
  std::snprintf(text, sizeof text, "window { background-color: rgba(%u,%u,%u,%.4f); }", c.r, c.g,
                c.b, c.a / 255.0);
  return text;
}

int logical(double physical, int scale) {
  return static_cast<int>(std::lround(physical / std::max(scale, 1)));
}

} // namespace

std::string origin_of(const char* uri) {
  if (!uri) return "null";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return "null";
  std::string origin = "null";
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme && host && *host) {
    origin = std::string(scheme) + "://" + host;
    if (const int port = g_uri_get_port(parsed); port != -1) origin += ":" + std::to_string(port);
  }
  g_uri_unref(parsed);
  return origin;
}

result<std::shared_ptr<gtk_window>>
gtk_window::create(const window_settings& settings, WebKitWebContext* context,
                   WebKitSettings* web_settings, WebKitWebView* related,
                   const std::string& page_origin, shell_client& client) {
  std::shared_ptr<gtk_window> w(new gtk_window(settings.label, client));
  w->build(settings, context, web_settings, related, page_origin);
  if (!w->m_window || !w->m_view) return fail("impossible de créer la fenêtre " + settings.label);
  return w;
}

void gtk_window::build(const window_settings& s, WebKitWebContext* context,
                       WebKitSettings* web_settings, WebKitWebView* related,
                       const std::string& page_origin) {
  m_page_origin = page_origin;
  // The placed scripts run only in pages of the page set, before the page's own scripts.
  m_content = webkit_user_content_manager_new();
  const std::string allowed = page_origin + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  // The transport exists only in a script world of its own, and the script that relays the
  // bridge's messages to it runs in the top frame only: a subframe cannot post at all, where
  // its messages would otherwise pass for the top page's.
  const std::string world(placed_scripts::relay_world);
  {
    const std::string relay = placed_scripts::relay();
    WebKitUserScript* script = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow_list, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
  }
  for (const auto& source : s.init_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
  }
  const std::string handler(placed_scripts::message_handler);
  webkit_user_content_manager_register_script_message_handler_with_reply(m_content, handler.c_str(),
                                                                         world.c_str());
  g_signal_connect(m_content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&gtk_window::on_message), this);

  if (related)
    m_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                     web_settings, "user-content-manager", m_content, nullptr));
  else
    m_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                     web_settings, "user-content-manager", m_content, nullptr));
  g_object_ref_sink(m_view);
  const GdkRGBA background{s.background.r / 255.0, s.background.g / 255.0, s.background.b / 255.0,
                           s.background.a / 255.0};
  webkit_web_view_set_background_color(m_view, &background);
  gtk_widget_show(GTK_WIDGET(m_view));
  g_signal_connect(m_view, "button-press-event", G_CALLBACK(&gtk_window::on_button), this);
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&gtk_window::on_process_terminated),
                   this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(&gtk_window::on_decide_policy), this);

  g_signal_connect(m_view, "load-changed", G_CALLBACK(&gtk_window::on_load), this);

  // Loaded before the window exists: the web process starts now and comes up while the
  // window is built and first drawn.
  m_page_uri = page_origin + "/" + s.page;
  webkit_web_view_load_uri(m_view, m_page_uri.c_str());

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(m_window); // ours until the destructor, whatever GTK does meanwhile
  auto* win = GTK_WINDOW(m_window);
  gtk_window_set_title(win, s.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(std::lround(s.width)),
                              static_cast<int>(std::lround(s.height)));
  if (s.min_width > 0 || s.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(s.min_width));
    hints.min_height = static_cast<int>(std::lround(s.min_height));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (s.position)
    gtk_window_move(win, static_cast<int>(std::lround(s.position->x)),
                    static_cast<int>(std::lround(s.position->y)));
  else if (s.centered)
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, s.decorations);
  gtk_window_set_resizable(win, s.resizable);
  gtk_window_set_deletable(win, s.closable);
  gtk_window_set_keep_above(win, s.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, s.skip_taskbar);
  // Overlays sit above the game without ever taking the keyboard from it.
  gtk_window_set_accept_focus(win, s.focusable);
  gtk_window_set_focus_on_map(win, s.focused && s.focusable);

  if (s.background.a < 255) {
    // See-through where the page paints nothing: a visual with alpha, which the desktop's
    // compositor blends over what lies beneath (without one, those pixels stay dark).
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window)))
      gtk_widget_set_visual(m_window, visual);
    gtk_widget_set_app_paintable(m_window, TRUE);
    // Each frame starts clear: otherwise what was drawn before stays under a background that
    // has just been made fainter, and the window looks as opaque as it was.
    g_signal_connect(m_window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                       cairo_save(cr);
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       cairo_set_source_rgba(cr, 0, 0, 0, 0);
                       cairo_paint(cr);
                       cairo_restore(cr);
                       return FALSE;
                     }),
                     nullptr);
  }
  gobject_ref<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), css_colour(s.background).c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(m_window),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  if (s.loading) {
    // The host's loading screen lies over the view from the first frame, until the page says
    // it has drawn its own screen (or gives up waiting, see on_load).
    m_loading = std::make_unique<loading_layer>(*s.loading, s.background, m_client);
    GtkWidget* layers = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(m_view));
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), m_loading->widget());
    gtk_widget_show(layers);
    gtk_container_add(GTK_CONTAINER(m_window), layers);
  } else {
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
  }

  g_signal_connect(m_window, "delete-event", G_CALLBACK(&gtk_window::on_delete), this);
  g_signal_connect(m_window, "configure-event", G_CALLBACK(&gtk_window::on_configure), this);
  g_signal_connect(m_window, "window-state-event", G_CALLBACK(&gtk_window::on_state), this);
  if (s.visible) gtk_widget_show(m_window);
}

gtk_window::~gtk_window() {
  if (m_give_up) g_source_remove(m_give_up);
  m_loading.reset();
  if (m_content) {
    g_signal_handlers_disconnect_by_data(m_content, this);
    g_object_unref(m_content);
  }
  if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
  if (m_window) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_widget_destroy(m_window);
    g_object_unref(m_window);
  }
  if (m_view) g_object_unref(m_view);
}

result<void> gtk_window::show() {
  gtk_widget_show(m_window);
  return {};
}

result<void> gtk_window::hide() {
  gtk_widget_hide(m_window);
  return {};
}

result<void> gtk_window::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(m_window));
  return {};
}

result<void> gtk_window::focus() {
  gtk_window_present(GTK_WINDOW(m_window));
  return {};
}

result<bool> gtk_window::is_visible() {
  return static_cast<bool>(gtk_widget_get_visible(m_window));
}

result<window_geometry> gtk_window::geometry() {
  const int scale = gtk_widget_get_scale_factor(m_window);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
  gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
  window_geometry g;
  g.width = static_cast<std::uint32_t>(std::max(0, width * scale));
  g.height = static_cast<std::uint32_t>(std::max(0, height * scale));
  g.x = x * scale;
  g.y = y * scale;
  g.maximized = m_maximized;
  g.visible = gtk_widget_get_visible(m_window);
  g.decorated = gtk_window_get_decorated(GTK_WINDOW(m_window));
  g.fullscreen = false;
  return g;
}

result<double> gtk_window::scale_factor() {
  return static_cast<double>(gtk_widget_get_scale_factor(m_window));
}

result<void> gtk_window::set_outer_position(std::int32_t x, std::int32_t y) {
  const int scale = gtk_widget_get_scale_factor(m_window);
  gtk_window_move(GTK_WINDOW(m_window), logical(x, scale), logical(y, scale));
  return {};
}

result<void> gtk_window::set_inner_size(std::uint32_t width, std::uint32_t height) {
  const int scale = gtk_widget_get_scale_factor(m_window);
  gtk_window_resize(GTK_WINDOW(m_window), std::max(1, logical(width, scale)),
                    std::max(1, logical(height, scale)));
  return {};
}

result<void> gtk_window::set_inner_size_logical(double width, double height) {
  gtk_window_resize(GTK_WINDOW(m_window), std::max(1, static_cast<int>(std::lround(width))),
                    std::max(1, static_cast<int>(std::lround(height))));
  return {};
}

result<void> gtk_window::maximize() {
  gtk_window_maximize(GTK_WINDOW(m_window));
  return {};
}

result<void> gtk_window::set_always_on_top(bool value) {
  gtk_window_set_keep_above(GTK_WINDOW(m_window), value);
  return {};
}

result<void> gtk_window::set_click_through(bool value) {
  // An empty input shape: X sends every pointer event to the window beneath. GTK keeps the
  // shape and sets it again whenever the window is realized.
  if (value) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(m_window, nothing);
    cairo_region_destroy(nothing);
  } else {
    gtk_widget_input_shape_combine_region(m_window, nullptr);
  }
  return {};
}

result<void> gtk_window::start_dragging() {
  if (m_press_button == 0) return fail("déplacement impossible : aucun bouton appuyé");
  gtk_window_begin_move_drag(GTK_WINDOW(m_window), m_press_button, static_cast<int>(m_press_x),
                             static_cast<int>(m_press_y), m_press_time);
  m_press_button = 0;
  return {};
}

void gtk_window::hide_loading_screen() {
  if (m_give_up) g_source_remove(std::exchange(m_give_up, 0));
  m_loading.reset();
}

void gtk_window::eval_script(std::string script) {
  // Replies and events carry sign-in tickets: only a page of the page set hears them.
  if (m_origin != m_page_origin) return;
  webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

int gtk_window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  // Every window of the program lives until exit: a close request is answered, never obeyed
  // by destroying the window.
  if (w->m_client.on_close_requested(*w) == close_decision::prevent) return TRUE;
  gtk_widget_hide(w->m_window);
  return TRUE;
}

int gtk_window::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  w->m_client.on_geometry_changed(*w);
  return FALSE;
}

int gtk_window::on_state(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  w->m_maximized = (event->window_state.new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->m_client.on_geometry_changed(*w);
  return FALSE;
}

int gtk_window::on_button(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    w->m_press_button = static_cast<int>(event->button.button);
    w->m_press_x = event->button.x_root;
    w->m_press_y = event->button.y_root;
    w->m_press_time = event->button.time;
  }
  return FALSE;
}

void gtk_window::on_load(WebKitWebView* view, int event, gpointer self) {
  if (startup_trace::enabled()) {
    static constexpr const char* names[] = {"started", "redirected", "committed", "finished"};
    const std::string what = "load " + static_cast<gtk_window*>(self)->label() + " " +
                             (event >= 0 && event < 4 ? names[event] : "?");
    startup_trace::mark(what.c_str());
  }
  // The address changes as soon as a navigation starts; the document that posts messages is
  // the committed one. Messages and this notice come in order from the web process.
  auto* w = static_cast<gtk_window*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  w->m_origin = origin_of(webkit_web_view_get_uri(view));
  if (w->m_loading && !w->m_give_up)
    w->m_give_up = g_timeout_add(
        loading_screen::give_up_ms,
        +[](gpointer p) -> gboolean {
          auto* win = static_cast<gtk_window*>(p);
          win->m_give_up = 0;
          startup_trace::mark("loading screen given up");
          win->hide_loading_screen();
          return G_SOURCE_REMOVE;
        },
        w);
}

int gtk_window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, int type,
                                 gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* w = static_cast<gtk_window*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (origin_of(uri) == w->m_page_origin || std::exchange(w->m_crash_page_pending, false)))
    return FALSE; // the default: go ahead
  // Windows show the page set and nothing else; new windows are never opened.
  webkit_policy_decision_ignore(decision);
  w->m_client.on_navigation_refused(*w, target);
  return TRUE;
}

void gtk_window::on_process_terminated(WebKitWebView* view, int, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  // Whatever comes next (the page again or the crash page) is drawn by the page itself.
  w->hide_loading_screen();
  // A page whose process died comes back instead of leaving a dark window, unless it keeps
  // dying: then reloading would only spin a new process after another.
  // Loaded afresh rather than reloaded: a process that died before its page was committed
  // leaves nothing to reload.
  if (w->m_reloads.reload_after_crash(reload_guard::clock::now()))
    webkit_web_view_load_uri(view, w->m_page_uri.c_str());
  else
    w->show_crash_page();
}

void gtk_window::show_crash_page() {
  // The page's process is gone, so this load is the next navigation the window sees.
  m_crash_page_pending = true;
  static constexpr const char* page =
      "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\">"
      "<body style=\"margin:0;padding:24px;background:#050505;color:#e8e0cc;"
      "font:15px sans-serif\"><p>Cette fenêtre a cessé de fonctionner plusieurs fois de suite."
      "</p><p>Quittez Tavrell Checklist depuis son icône, puis relancez-le.</p></body></html>";
  webkit_web_view_load_html(m_view, page, "about:blank");
}

int gtk_window::on_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<gtk_window*>(self);
  // The answer travels as a script (see the placed bridge); the transport only acknowledges.
  gobject_ref<JSCValue> nothing(jsc_value_new_null(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, nothing.get());
  if (!jsc_value_is_string(value)) return TRUE;
  gstring text(jsc_value_to_string(value));
  // The origin of the document committed in the view, never what the message claims.
  w->m_client.on_page_message(w->shared_from_this(), w->m_origin, text.get() ? text.get() : "");
  return TRUE;
}

} // namespace tavrell::platform::gtk
