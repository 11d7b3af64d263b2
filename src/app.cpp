#include "app.hpp"

#include "core/bridge.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/hotkeys.hpp"
#include "core/identity.hpp"
#include "core/instance_guard.hpp"
#include "core/loading_screen.hpp"
#include "core/opened_urls.hpp"
#include "core/overlay_look.hpp"
#include "core/page_set.hpp"
#include "core/placed_scripts.hpp"
#include "core/startup_trace.hpp"
#include "core/tray_menu.hpp"
#include "core/window_layout.hpp"
#include "core/window_limits.hpp"
#include "core/window_state.hpp"
#include "core/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

namespace tavrell {
namespace {

class application final : public platform::shell_client {
public:
  application(platform::platform& p, run_options options)
      : m_platform(p), m_shell(p.ui()), m_options(std::move(options)), m_events(m_shell),
        m_commands(
            m_shell, m_events,
            [this](platform::window_settings s) { return create_window(std::move(s)); },
            [this] { return m_tray ? m_tray->icon() : nullptr; }),
        m_looks(m_shell, m_memory, m_events),
        m_keys(m_shell, p.state_directory() / identity::hotkeys_file),
        m_dispatcher(m_shell, m_commands, m_events, m_opened, p.notifications(), p.links(),
                     m_workers, m_looks, m_keys) {
    if (!m_options.pages) m_options.pages = &embedded_pages();
    if (!m_options.icon_png) m_options.icon_png = embedded_icon_png();
    if (!m_options.errors) m_options.errors = &std::cerr;
    if (!m_options.output) m_options.output = &std::cout;
    if (!m_options.end_process) m_options.end_process = [](int code) { std::exit(code); };
  }

  int run() {
    m_arguments = m_platform.arguments();
    // Answered before the instance guard, so it never reaches (or starts) a running copy.
    if (m_arguments.size() == 2 && m_arguments[1] == identity::version_argument) {
      *m_options.output << identity::executable_name << ' ' << identity::version << std::endl;
      return 0;
    }
    // Without its entry page the page set can show nothing: not worth a window.
    if (!page_set::find(*m_options.pages, "/" + std::string(layout::entry_page)))
      return startup_failure("pages : pas de /" + std::string(layout::entry_page));

    // 1. Single instance, before any window: a second launch hands over its command line.
    const auto payload = opened_urls::encode_payload(m_platform.current_directory(), m_arguments);
    auto role = m_platform.instance().acquire(
        instance_guard::second_instance_code, payload,
        [this](std::uint32_t code, std::span<const std::uint8_t> data) {
          on_second_launch(code, data);
        });
    if (!role) return startup_failure("instance unique : " + role.error_text());
    startup_trace::mark("single instance");
    // A refused hand-over ends like a forwarded one: another instance runs, so starting a second
    // one would give two main windows and two tray icons.
    if (role.value() == platform::instance_role::forwarded ||
        role.value() == platform::instance_role::refused)
      return 0;

    // 2. The opened-URL rule on our own command line (no page exists yet to hear the event).
    m_opened.take_from_arguments(m_arguments, [this](const std::vector<std::string>& urls) {
      m_events.emit_here("deep-link://new-url", bridge::json(urls));
    });

    // 5. Window-geometry memory.
    m_state_file = m_platform.state_directory() / identity::window_state_file;
    m_memory = window_memory::load(m_state_file);

    const int code = m_shell.run(*this);
    if (m_failed) {
      stop_threads();
      return code == 0 ? 1 : code;
    }
    exit_cleanup();
    return code;
  }

  // The event loop is ready: the main window, then the setup step.
  void on_ready() override {
    startup_trace::mark("loop ready");
    if (auto main = create_window(layout::main_window_settings()); !main)
      return setup_failure(std::string(identity::startup_error) +
                           " : fenêtre principale : " + main.error_text());

    startup_trace::mark("main window created");
    // The host's own loading screen goes once the main page has drawn its first screen.
    m_events.listen([this](const std::string& event, const bridge::json&) {
      if (event != loading_screen::shown_event) return;
      for (const auto& w : m_shell.windows())
        if (w->label() == layout::main_label) w->hide_loading_screen();
    });
    // Shown before the rest of the setup, so that its first frame comes as early as it can.
    // Compared byte for byte: "--Demarrage" does not count.
    if (std::find(m_arguments.begin(), m_arguments.end(), identity::startup_argument) ==
        m_arguments.end())
      m_commands.show_main_window();

    if (auto r = m_platform.registrations().register_url_scheme(); !r)
      return setup_failure(std::string(identity::startup_error) +
                           " : schéma d'URL : " + r.error_text());

    m_tray = std::make_unique<tray_menu>(m_shell, m_platform.registrations(), m_commands, m_looks,
                                         [this](int code) { end_now(code); });
    if (m_options.icon_png->empty())
      return setup_failure(std::string(identity::missing_icon_error));
    if (auto r = m_tray->build(*m_options.icon_png); !r)
      return setup_failure(std::string(identity::startup_error) +
                           " : zone de notification : " + r.error_text());
    startup_trace::mark("tray built");

    start_hotkeys();
    m_overlay_worker = std::thread([this] { run_overlays(); });
  }

  platform::close_decision on_close_requested(platform::window& w) override {
    return m_commands.on_close_requested(w);
  }

  void on_geometry_changed(platform::window& w) override {
    if (auto g = w.geometry()) m_memory.observe(w.label(), g.value(), m_shell.monitors());
  }

  void on_page_message(const std::shared_ptr<platform::window>& w, std::string_view origin,
                       std::string_view text) override {
    m_dispatcher.handle(w, origin, text);
  }

  platform::page_response on_page_request(std::string_view path) override {
    return page_set::serve(*m_options.pages, path);
  }

  // A monitor came, went, or changed its resolution or scale: each window follows its monitor
  // (or goes to another at the same distance from the edges), whole on a work area.
  void on_monitors_changed() override {
    const auto monitors = m_shell.monitors();
    for (const auto& w : m_shell.windows()) {
      if (auto p = m_memory.follow(w->label(), monitors)) {
        (void)w->set_inner_size(p->width, p->height);
        (void)w->set_outer_position(p->x, p->y);
      }
      bring_on_screen(*w);
      if (auto g = w->geometry()) m_memory.observe(w->label(), g.value(), monitors);
    }
  }

  // Links out of the program open in the system's browser, under the opener's rules.
  void on_navigation_refused(platform::window&, std::string_view uri) override {
    if (bridge::is_openable_url(uri)) (void)m_platform.links().open_url(std::string(uri));
  }

private:
  // Main thread: all of the window on a monitor that is there now, at a size that fits it.
  void bring_on_screen(platform::window& w) {
    const auto g = w.geometry();
    if (!g) return;
    const auto monitors = m_shell.monitors();
    const auto p = keep_on_screen(g.value(), monitors);
    if (!p) return;
    if (p->width != g->width || p->height != g->height) (void)w.set_inner_size(p->width, p->height);
    (void)w.set_outer_position(p->x, p->y);
  }

  // Main thread: the global keys, and what they do to the overlays.
  void start_hotkeys() {
    m_events.listen([this](const std::string& event, const bridge::json& payload) {
      if (event == "overlay-closed" && payload.is_string())
        m_looks.forget_hidden(std::string(layout::overlay_label_prefix) +
                              payload.get<std::string>());
    });
    // Defaults games rarely take: function keys are left to the game's own binds, but with both
    // Ctrl and Shift held they are seldom bound by games, voice chat or recorders, and neither
    // the system nor the browser engines give them a meaning.
    m_keys.add({"toggle-overlays", "Ctrl+Shift+F9", [this] { m_looks.toggle_overlays_shown(); }});
    m_keys.add({"click-through", "Ctrl+Shift+F10", [this] { m_looks.toggle_click_through_all(); }});
    m_keys.start();
  }

  opened_urls::store::emitter deep_link_emitter() {
    return [this](const std::vector<std::string>& urls) {
      m_events.emit_all("deep-link://new-url", bridge::json(urls));
    };
  }

  // Main thread: a later launch's command line.
  void on_second_launch(std::uint32_t code, std::span<const std::uint8_t> data) {
    if (code == instance_guard::quit_request_code) return quit();
    if (code != instance_guard::second_instance_code) return;
    const auto launch = opened_urls::decode_payload(data);
    m_opened.take_from_arguments(launch.arguments, deep_link_emitter());
    m_commands.show_main_window(); // always, even for "--demarrage"
  }

  // Main thread: every window gets the placed scripts and its remembered geometry.
  result<std::shared_ptr<platform::window>> create_window(platform::window_settings settings) {
    settings.init_scripts = placed_scripts::for_window(settings.label);
    auto created = m_shell.create_window(settings);
    if (!created) return created;
    auto& w = *created.value();
    m_memory.restore(w, m_shell.monitors());
    m_looks.apply(w);
    bring_on_screen(w);
    if (auto g = w.geometry()) m_memory.observe(w.label(), g.value(), m_shell.monitors());
    return created;
  }

  // Worker: the overlays made shortly after start, so that pinning one shows it at once, then
  // kept on top while shown (done here rather than by each overlay page, which would cost a
  // page-to-host round trip every time).
  void run_overlays() {
    if (stopped_within(layout::overlay_precreate_delay)) return;
    for (const auto& spec : layout::OVERLAY_SPECS) {
      if (m_stopping_flag) return;
      (void)m_commands.ensure_overlay(spec.key); // errors too are left to pin_section
    }
    startup_trace::mark("overlays created");
    while (!stopped_within(layout::overlay_on_top_period))
      m_commands.keep_overlays_on_top();
  }

  // Worker: waits `period`, or less when the program stops; true when it does.
  bool stopped_within(std::chrono::milliseconds period) {
    std::unique_lock lock(m_stop_mutex);
    return m_stop_wake.wait_for(lock, period, [this] { return m_stopping; });
  }

  // Main thread: the way "Quitter" ends the program, the geometry file written on the way out.
  void quit() {
    if (!m_shell.request_exit(0)) end_now(0);
  }

  void end_now(int code) {
    // No joining here: a worker may be waiting for this very thread.
    save_memory();
    m_options.end_process(code);
  }

  int startup_failure(const std::string& message) {
    const std::string line = std::string(identity::startup_error) + " : " + message;
    *m_options.errors << line << std::endl;
    m_platform.report_startup_error(line);
    return 1;
  }

  void setup_failure(const std::string& message) {
    *m_options.errors << message << std::endl;
    // The main window is shown early in the setup: a failed start leaves none on screen.
    for (const auto& w : m_shell.windows())
      (void)w->hide();
    // Before the exit request: a message box would end at once with the loop's quit pending.
    m_platform.report_startup_error(message);
    m_failed = true;
    if (!m_shell.request_exit(1)) m_options.end_process(1);
  }

  void stop_threads() {
    {
      std::lock_guard lock(m_stop_mutex);
      m_stopping = true;
    }
    m_stopping_flag = true;
    m_stop_wake.notify_all();
    if (m_overlay_worker.joinable() && m_overlay_worker.get_id() != std::this_thread::get_id())
      m_overlay_worker.join();
    m_workers.stop();
  }

  void exit_cleanup() {
    stop_threads();
    save_memory();
  }

  // Main thread (or after the loop): the last geometry of every window, then the file.
  void save_memory() {
    if (m_saved.exchange(true)) return;
    for (const auto& w : m_shell.windows())
      if (auto g = w->geometry()) m_memory.observe(w->label(), g.value(), m_shell.monitors());
    if (auto r = m_memory.save(m_state_file); !r)
      *m_options.errors << "état des fenêtres : " << r.error_text() << std::endl;
  }

  platform::platform& m_platform;
  platform::shell& m_shell;
  run_options m_options;
  std::vector<std::string> m_arguments;
  opened_urls::store m_opened;
  event_hub m_events;
  worker_pool m_workers;
  host_commands m_commands;
  window_memory m_memory;
  overlay_looks m_looks;
  hotkeys m_keys;
  bridge::dispatcher m_dispatcher;
  std::unique_ptr<tray_menu> m_tray;
  std::filesystem::path m_state_file;
  std::thread m_overlay_worker;
  std::mutex m_stop_mutex; // guards m_stopping
  std::condition_variable m_stop_wake;
  bool m_stopping = false;
  std::atomic<bool> m_stopping_flag = false;
  std::atomic<bool> m_saved = false;
  bool m_failed = false;
};

} // namespace

int run(platform::platform& p, run_options options) {
  std::ostream& errors = options.errors ? *options.errors : std::cerr;
  try {
    application app(p, std::move(options));
    return app.run();
  } catch (const std::exception& e) {
    const std::string line = std::string(identity::startup_error) + " : " + e.what();
    errors << line << std::endl;
    p.report_startup_error(line);
    return 1;
  }
}

} // namespace tavrell
