#pragma once
// One native window: a GTK window holding a WebKit web view that shows the embedded page set.
#include "core/window_limits.hpp"
#include "loading_screen.hpp"
#include "platform/platform.hpp"
#include "toolkit_types.hpp"

#include <memory>
#include <string>

namespace tavrell::platform::gtk {

class gtk_window final : public window, public std::enable_shared_from_this<gtk_window> {
public:
  // Main thread. `related` (the main window's view) puts this page into the same web process.
  static result<std::shared_ptr<gtk_window>>
  create(const window_settings& settings, WebKitWebContext* context, WebKitSettings* web_settings,
         WebKitWebView* related, const std::string& page_origin, shell_client& client);
  ~gtk_window() override;
  gtk_window(const gtk_window&) = delete;
  gtk_window& operator=(const gtk_window&) = delete;

  const std::string& label() const override { return m_label; }
  result<void> show() override;
  result<void> hide() override;
  result<void> unminimize() override;
  result<void> focus() override;
  result<bool> is_visible() override;
  result<window_geometry> geometry() override;
  result<double> scale_factor() override;
  result<void> set_outer_position(std::int32_t x, std::int32_t y) override;
  result<void> set_inner_size(std::uint32_t width, std::uint32_t height) override;
  result<void> set_inner_size_logical(double width, double height) override;
  result<void> maximize() override;
  result<void> set_always_on_top(bool value) override;
  result<void> start_dragging() override;
  result<void> set_click_through(bool value) override;
  void eval_script(std::string script) override;
  void hide_loading_screen() override;

  WebKitWebView* view() const { return m_view; }

private:
  gtk_window(std::string label, shell_client& client)
      : m_label(std::move(label)), m_client(client) {}
  void build(const window_settings& settings, WebKitWebContext* context,
             WebKitSettings* web_settings, WebKitWebView* related, const std::string& page_origin);

  static int on_delete(GtkWidget*, GdkEvent*, void* self);
  static int on_configure(GtkWidget*, GdkEvent*, void* self);
  static int on_state(GtkWidget*, GdkEvent*, void* self);
  static int on_button(GtkWidget*, GdkEvent*, void* self);
  static void on_load(WebKitWebView* view, int event, void* self);
  static int on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, int type,
                              void* self);
  static void on_process_terminated(WebKitWebView* view, int reason, void* self);
  void show_crash_page();
  static int on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        void* self);

  std::string m_label;
  shell_client& m_client;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  WebKitUserContentManager* m_content = nullptr;
  std::string m_page_origin;     // the private origin; no other page is shown here
  std::string m_page_uri;        // the page the window shows
  std::string m_origin = "null"; // of the committed document
  reload_guard m_reloads;
  bool m_crash_page_pending = false; // the one page from elsewhere this window may show
  bool m_maximized = false;
  std::unique_ptr<loading_layer> m_loading; // until the page has drawn its first screen
  unsigned m_give_up = 0;                   // the timeout that drops it regardless
  // The last press of the pointer in the page, for start_dragging (which arrives after it).
  int m_press_button = 0;
  double m_press_x = 0, m_press_y = 0;
  std::uint32_t m_press_time = 0;
};

// "scheme://host[:port]" of a URI as the web view reports it; "null" for anything else.
std::string origin_of(const char* uri);

} // namespace tavrell::platform::gtk
