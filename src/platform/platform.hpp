#pragma once
// The interfaces the portable core needs from an operating system. A backend (GTK/WebKitGTK on
// Linux, Win32/WebView2 on Windows) implements them; the core never includes an OS header.
//
// Threading contract: unless a method says otherwise it is called on the main (interface)
// thread only. `shell::post` and `shell::is_main_thread` may be called from any thread.
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrell::platform {

struct rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct logical_position {
  double x = 0;
  double y = 0;
};

// A monitor's rectangle in physical pixels, in the desktop's coordinates.
struct monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  // The part windows may use (without panels and task bars), physical pixels; a zero width
  // means the system did not say, and the whole monitor counts.
  std::int32_t work_x = 0;
  std::int32_t work_y = 0;
  std::uint32_t work_width = 0;
  std::uint32_t work_height = 0;
};

// A loading screen the host draws itself until the page replaces it (see
// core/loading_screen.hpp): a logo word filled with a gradient over a caption, both centred.
struct loading_look {
  struct stop {
    double offset; // 0 at the top of the logo's line box, 1 at its bottom
    rgba colour;
  };
  std::string_view logo;      // drawn in `logo_face`, filled with `logo_fill` top to bottom
  std::string_view logo_face; // a path of the page set
  double logo_size;           // px; the line box is as tall as the size (line-height 1)
  std::array<stop, 3> logo_fill;
  double gap;               // px between the logo's line box and the caption's
  std::string_view caption; // already in capitals, as the page's text-transform shows it
  std::string_view caption_face;
  double caption_size;    // px
  double caption_spacing; // em, after every letter
  rgba caption_colour;
};

// Everything a window is created with. Sizes and the position are logical pixels.
struct window_settings {
  std::string label;
  std::string title;
  std::string page; // path inside the embedded page set, e.g. "index.html"
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  std::optional<logical_position> position; // unset: centred if `centered`, else system-placed
  bool centered = false;
  bool visible = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;   // takes the focus when shown
  bool focusable = true; // false: clicking in never takes the keyboard focus (WS_EX_NOACTIVATE)
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  rgba background{5, 5, 5, 255}; // window and web view, so nothing white shows before paint
  // Scripts run in every page of the window, in this order, before the page's own scripts
  // (WebKit user scripts at document start; WebView2 AddScriptToExecuteOnDocumentCreated).
  std::vector<std::string> init_scripts;
  // Drawn by the host from the window's first frame until hide_loading_screen(); none if null.
  const loading_look* loading = nullptr;
};

// A window's geometry in physical pixels: inner size, outer position.
struct window_geometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

class window {
public:
  virtual ~window() = default;
  [[nodiscard]] virtual const std::string& label() const = 0; // any thread; never changes

  virtual result<void> show() = 0; // without moving, resizing or focusing
  virtual result<void> hide() = 0;
  virtual result<void> unminimize() = 0;
  virtual result<void> focus() = 0;
  virtual result<bool> is_visible() = 0;
  virtual result<window_geometry> geometry() = 0;
  virtual result<double> scale_factor() = 0;
  virtual result<void> set_outer_position(std::int32_t x, std::int32_t y) = 0;        // physical
  virtual result<void> set_inner_size(std::uint32_t width, std::uint32_t height) = 0; // physical
  virtual result<void> set_inner_size_logical(double width, double height) = 0;
  virtual result<void> maximize() = 0;
  virtual result<void> set_always_on_top(bool value) = 0;
  virtual result<void> start_dragging() = 0;
  // Every click goes to the window beneath (an empty input shape; WS_EX_TRANSPARENT), or the
  // window takes its clicks again.
  virtual result<void> set_click_through(bool value) = 0;
  // Runs a script in the window's current page (bridge replies and events) if that page is of
  // the private origin; otherwise nothing runs. Fire and forget.
  virtual void eval_script(std::string script) = 0;
  // Drops the host's own loading screen (window_settings::loading), if it still shows one.
  virtual void hide_loading_screen() {}
};

enum class close_decision { allow, prevent };

// An answer from the embedded page set to a request of a web view.
struct page_response {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What the shell reports to the application. Every call arrives on the main thread, except
// `on_page_request`, which a backend may call from its web view's I/O thread.
class shell_client {
public:
  virtual ~shell_client() = default;
  virtual void on_ready() = 0; // the event loop runs; called once
  virtual close_decision on_close_requested(window& w) = 0;
  virtual void on_geometry_changed(window& w) = 0; // moved, resized, (un)maximized
  // A message a page posted through the bridge transport. `origin` is the origin of the page
  // that sent it ("scheme://host"), as the web view reports it, never as the page claims it.
  virtual void on_page_message(const std::shared_ptr<window>& w, std::string_view origin,
                               std::string_view text) = 0;
  // A request to the private page origin: `path` is the URL's path with query and fragment.
  virtual page_response on_page_request(std::string_view path) = 0;
  // A page of `w` tried to go to `uri` outside the private origin. The backend has already
  // kept the window where it was: windows show the page set and nothing else.
  virtual void on_navigation_refused(window& w, std::string_view uri) = 0;
  // A monitor came or went, or changed its size or scale.
  virtual void on_monitors_changed() {}
};

struct menu_item {
  enum class kind { plain, check, separator };
  kind type = kind::plain;
  std::string id;
  std::string label;
  bool checked = false;
};

struct tray_settings {
  std::string id;
  std::span<const std::uint8_t> icon_png; // 32 × 32 RGBA PNG
  std::string tooltip;
  std::vector<menu_item> menu;
  bool menu_on_left_click = false;
};

class tray_handler {
public:
  virtual ~tray_handler() = default;
  virtual void on_left_click() = 0; // left button released
  virtual void on_menu_item(std::string_view id) = 0;
};

class tray {
public:
  virtual ~tray() = default;
  virtual result<void> set_tooltip(const std::string& text) = 0;
  virtual result<void> set_checked(std::string_view item_id, bool checked) = 0;
};

class shell {
public:
  virtual ~shell() = default;
  // Runs the event loop on the calling (main) thread until an exit request; returns its code.
  virtual int run(shell_client& client) = 0;
  // Queues a task to the main thread; tasks run in the order posted. Any thread. Returns false
  // once the loop has ended (the task is dropped). When run() returns, tasks still queued have
  // been destroyed without running, so a thread waiting on one wakes up with an error.
  virtual bool post(std::function<void()> task) = 0;
  [[nodiscard]] virtual bool is_main_thread() const = 0; // any thread
  // Fails when a window with the label exists already.
  virtual result<std::shared_ptr<window>> create_window(const window_settings& settings) = 0;
  virtual std::vector<std::shared_ptr<window>> windows() = 0;
  virtual std::optional<monitor> primary_monitor() = 0;
  virtual std::vector<monitor> monitors() = 0; // in the system's order
  virtual result<std::unique_ptr<tray>> create_tray(const tray_settings& settings,
                                                    tray_handler& handler) = 0;
  // Asks the loop to end with `code`; fails when the request cannot be delivered.
  virtual result<void> request_exit(int code) = 0;
  // The private origin the page set is served on, e.g. "tavrell://app" or
  // "https://tavrell.localhost"; pages of any other origin get no right.
  [[nodiscard]] virtual std::string page_origin() const = 0;

  // Global keys, pressed anywhere on the desktop: false where the system offers none to a
  // program (a Wayland session).
  [[nodiscard]] virtual bool hotkeys_available() const = 0;
  // Binds `accelerator` (a normalized "Ctrl+Shift+F9") under `id`; `on_press` runs on the main
  // thread. When the key is refused the id keeps its former key; on success the former key is
  // released. Fails with core's hotkey_taken_error when another program holds the key.
  virtual result<void> bind_hotkey(const std::string& id, const std::string& accelerator,
                                   std::function<void()> on_press) = 0;
};

enum class instance_role {
  primary,     // first instance: will receive second-launch messages
  forwarded,   // another instance runs and has handled our payload: exit with code 0
  independent, // another instance seems to run but cannot be reached: start without a guard
  refused,     // another instance runs and our payload is not one it takes (too large or
               // malformed): exit with code 0 like a forwarded launch, never start alone
};

class single_instance {
public:
  virtual ~single_instance() = default;
  using message_handler = std::function<void(std::uint32_t code, std::span<const std::uint8_t>)>;
  // Decides before any window exists. When another instance runs, sends it `payload` with
  // `code` and waits until it has been handled; a payload over
  // `opened_urls::max_payload_bytes` is refused without being sent. As the primary, later messages
  // of second launches reach `on_message` on the main thread.
  virtual result<instance_role> acquire(std::uint32_t code, std::span<const std::uint8_t> payload,
                                        message_handler on_message) = 0;
};

// The lasting registrations for the current user: the custom URL scheme and start at log-in.
// Windows: the registry (core/registrations.hpp implements this over `registry`);
// Linux: the backend's own desktop entries.
class registrar {
public:
  virtual ~registrar() = default;
  virtual result<void> register_url_scheme() = 0;
  virtual result<bool> autostart_enabled() = 0;
  virtual result<void> enable_autostart() = 0;
  virtual result<void> disable_autostart() = 0;
};

// The current user's registry hive (HKEY_CURRENT_USER), for the Windows registrar.
enum class reg_type { none, sz, expand_sz, multi_sz, binary, dword, qword, other };

struct reg_value {
  reg_type type = reg_type::none;
  std::vector<std::uint8_t> data; // raw bytes as stored
};

class registry_key {
public:
  virtual ~registry_key() = default;
  virtual result<reg_value> read(std::string_view name) = 0; // "" is the (default) value
  virtual result<void> write_string(std::string_view name, std::string_view utf8) = 0; // REG_SZ
  virtual result<void> write_binary(std::string_view name,
                                    std::span<const std::uint8_t> bytes) = 0; // REG_BINARY
  virtual result<void> delete_value(std::string_view name) = 0;
};

class registry {
public:
  virtual ~registry() = default;
  enum class access { read, write };
  // Opens an existing key under HKEY_CURRENT_USER; path uses backslashes.
  virtual result<std::unique_ptr<registry_key>> open(std::string_view path, access mode) = 0;
  // Creates the key (and its parents) if missing and opens it for writing.
  virtual result<std::unique_ptr<registry_key>> create(std::string_view path) = 0;
};

class notifier {
public:
  virtual ~notifier() = default;
  virtual result<void> notify(const std::string& title, const std::string& body) = 0;
};

class opener {
public:
  virtual ~opener() = default;
  virtual result<void> open_url(const std::string& url) = 0; // the system's default handler
};

// One process's view of its operating system.
class platform {
public:
  virtual ~platform() = default;
  virtual std::vector<std::string> arguments() = 0;    // UTF-8, the program path first
  virtual std::string current_directory() = 0;         // UTF-8
  virtual std::filesystem::path state_directory() = 0; // per-user, named after the identifier
  virtual single_instance& instance() = 0;
  virtual shell& ui() = 0;
  virtual registrar& registrations() = 0;
  virtual notifier& notifications() = 0;
  virtual opener& links() = 0;
  // The program cannot start; `line` has gone to standard error already. Where standard error
  // is seen by nobody (a Windows program with windows), the backend shows it to the user.
  virtual void report_startup_error(std::string_view line) { (void)line; }
};

// Provided by the backend that is built (src/platform/<os>/).
std::unique_ptr<platform> make_platform(int argc, char** argv);

} // namespace tavrell::platform
