/*
 * Implements the platform interfaces with objects that record what the core asks of them and fail
 * on demand, through flags or sets of names. fake_platform owns the instance, shell, registrar,
 * notifier and opener and hands out references to them, so a test arranges and inspects the same
 * objects the core uses. Work for the main thread travels as closures through fake_shell's post(),
 * and sync() and drain() let a test wait for it. Switches are plain fields: set them before the
 * loop starts, or before a sync() that leads to their use.
 */
#pragma once
// An in-memory platform for the core's tests. The fake shell runs a real event loop on the
// thread that calls run(), so the threading rules are exercised: every fake window records a
// call made off the main thread.
#include "platform/platform.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavrell::fake {

class fake_shell;

class fake_window : public platform::window {
public:
  fake_window(fake_shell& shell, platform::window_settings settings);

  // Returns a reference into the window's own settings, so it holds only while the window lives.
  const std::string& label() const override { return m_settings.label; }
  result<void> show() override;
  result<void> hide() override;
  result<void> unminimize() override;
  result<void> focus() override;
  result<bool> is_visible() override;
  result<platform::window_geometry> geometry() override;
  result<double> scale_factor() override;
  result<void> set_outer_position(std::int32_t x, std::int32_t y) override;
  result<void> set_inner_size(std::uint32_t width, std::uint32_t height) override;
  result<void> set_inner_size_logical(double width, double height) override;
  result<void> maximize() override;
  result<void> set_always_on_top(bool value) override;
  result<void> start_dragging() override;
  result<void> set_click_through(bool value) override;
  void eval_script(std::string script) override;
  // The interface returns nothing here, so the result of record() is dropped and tests see the
  // request only through calls().
  void hide_loading_screen() override { (void)record("hide_loading_screen"); }

  // Test side (any thread).
  const platform::window_settings& settings() const { return m_settings; }
  std::vector<std::string> calls() const;   // "show", "hide", "set_outer_position 10 20", …
  std::vector<std::string> scripts() const; // evaluated scripts, in order
  bool visible() const;
  bool touched_off_main_thread() const { return m_off_main; }
  void set_state(bool visible, bool minimized);
  void set_geometry(const platform::window_geometry& g);
  std::set<std::string> failing; // names of operations that fail

private:
  // Takes the operation as text with its arguments, the form tests compare, such as
  // `set_always_on_top true`. The result lets an operation hand a failure back to the core.
  result<void> record(const std::string& call);

  // A plain reference back to the shell, which itself holds the windows by shared_ptr: the shell
  // must outlive them, and no ownership cycle arises.
  fake_shell& m_shell;
  platform::window_settings m_settings;
  // Mutable so that const readers such as calls() and visible() can lock it too.
  mutable std::mutex m_mutex; // guards the state below
  platform::window_geometry m_geometry;
  bool m_minimized = false;
  bool m_focused = false;
  bool m_always_on_top = false;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_scripts;
  // Atomic because touched_off_main_thread() reads it without taking m_mutex.
  std::atomic<bool> m_off_main = false;
};

class fake_tray : public platform::tray {
public:
  // The tooltip is copied from the member, since `s` has been moved from by then. This relies on
  // `settings` being declared before `tooltip`: members are initialised in declaration order. If
  // two menu items share an id, the later one decides the starting check mark.
  explicit fake_tray(platform::tray_settings s)
      : settings(std::move(s)), tooltip(settings.tooltip) {
    for (const auto& item : settings.menu)
      checked[item.id] = item.checked;
  }
  // A failure leaves the previous tooltip in place, so a test can tell a refused change from an
  // applied one.
  result<void> set_tooltip(const std::string& text) override {
    if (fail_tooltip) return fail("tooltip failed");
    tooltip = text;
    return {};
  }
  // An id that is not in the menu also succeeds and adds an entry, so a wrong id shows up as an
  // extra key in `checked`.
  result<void> set_checked(std::string_view id, bool value) override {
    checked[std::string(id)] = value;
    return {};
  }
  platform::tray_settings settings;
  std::string tooltip;
  std::map<std::string, bool> checked;
  bool fail_tooltip = false;
};

class fake_shell : public platform::shell {
public:
  int run(platform::shell_client& client) override;
  bool post(std::function<void()> task) override;
  bool is_main_thread() const override;
  result<std::shared_ptr<platform::window>>
  create_window(const platform::window_settings& s) override;
  std::vector<std::shared_ptr<platform::window>> windows() override;
  std::optional<platform::monitor> primary_monitor() override;
  std::vector<platform::monitor> monitors() override;
  result<std::unique_ptr<platform::tray>> create_tray(const platform::tray_settings& s,
                                                      platform::tray_handler& handler) override;
  result<void> request_exit(int code) override;
  // Tests send page messages with this same origin when they are meant to count as coming from the
  // page set.
  std::string page_origin() const override { return "tavrell://app"; }
  bool hotkeys_available() const override { return hotkeys_on; }
  // Keys in `taken_keys` are held by "another program"; `bound` is id → key, `pressed` runs
  // the handler of a bound key.
  result<void> bind_hotkey(const std::string& id, const std::string& accelerator,
                           std::function<void()> on_press) override {
    // Refused before either map changes, so an id that was already bound keeps its old key and
    // handler.
    if (taken_keys.contains(accelerator)) return fail("hotkey taken");
    bound[id] = accelerator;
    // Handlers are stored by key, not by id. Binding `a` to F1 and then to F2 leaves F1's handler
    // here, but press("F1") returns false because `bound` now holds only F2 for `a`.
    key_handlers[accelerator] = std::move(on_press);
    return {};
  }
  bool press(const std::string& accelerator) {
    // The lookup goes through `bound`, so a handler alone is not enough to make a key live. The
    // handler runs on the calling thread, and the loop is left straight after it.
    for (const auto& [id, key] : bound)
      if (key == accelerator) return key_handlers[key](), true;
    return false;
  }

  // Test side.
  void start(); // runs the loop on a thread of its own with a client that does nothing
  void stop_and_join(int code = 0);
  // Runs `f` on the main thread and waits for it.
  void sync(const std::function<void()>& f);
  // Waits until every task queued so far (and those they queue) has run.
  void drain();
  std::size_t queued() const; // tasks waiting for the main thread
  std::shared_ptr<fake_window> window(const std::string& label);
  std::vector<std::string> created_labels() const;

  std::vector<platform::monitor> monitor_list{{0, 0, 1920, 1080, 1.0}};
  // Counts into monitor_list from zero; without a value there is no primary monitor, even if
  // monitors are listed.
  std::optional<std::size_t> primary_index = 0;
  std::set<std::string> failing_labels; // create_window fails for these
  bool fail_tray = false;
  bool fail_exit_request = false;
  std::function<void(const platform::window_settings&)> before_create; // main thread
  // Not owned: create_tray() gives the tray to the core through a unique_ptr, so this is usable
  // only while the core keeps it. Start-up tests take a non-null value as the sign that set-up got
  // as far as the tray.
  fake_tray* tray = nullptr;
  // Lets a test play the user by calling the menu and click handlers directly, inside sync() so
  // that they run on the main thread.
  platform::tray_handler* tray_handler = nullptr;
  platform::shell_client* client = nullptr;
  std::atomic<int> exit_requests = 0;
  bool hotkeys_on = true;
  std::set<std::string> taken_keys;
  std::map<std::string, std::string> bound;
  std::map<std::string, std::function<void()>> key_handlers;

private:
  mutable std::mutex m_mutex; // guards the queue, the windows and the loop's state
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::shared_ptr<fake_window>> m_windows;
  std::vector<std::string> m_created;
  bool m_running = false;
  // Separate from m_running because a loop that has not started and one that has finished are both
  // not running.
  bool m_ended = false;
  // Optional because 0 is a real exit code and could not also mean that no exit was requested.
  std::optional<int> m_exit_code;
  // Until it is set it holds the id of no thread, which equals that of no running thread.
  std::thread::id m_main;
  // Must be joined before the shell is destroyed once start() has been used, as destroying a
  // joinable std::thread ends the process.
  std::thread m_thread;
};

class fake_instance : public platform::single_instance {
public:
  result<platform::instance_role> acquire(std::uint32_t code, std::span<const std::uint8_t> payload,
                                          message_handler on_message) override {
    // Qualified because the member `fail` hides the function of that name. Returning first also
    // leaves sent_code at 0 and no handler stored.
    if (fail) return tavrell::fail("mutex failed");
    sent_code = code;
    // Copied, since a span does not own its bytes and the caller's buffer may be gone when a test
    // looks.
    sent_payload.assign(payload.begin(), payload.end());
    // Kept whatever the role is; tests call it to imitate a message from a later launch.
    handler = std::move(on_message);
    return role;
  }
  platform::instance_role role = platform::instance_role::primary;
  bool fail = false;
  std::uint32_t sent_code = 0;
  std::vector<std::uint8_t> sent_payload;
  message_handler handler;
};

class fake_registrar : public platform::registrar {
public:
  result<void> register_url_scheme() override {
    // Counted before the failure check, so a failed attempt counts as well.
    ++scheme_registrations;
    if (fail_scheme) return fail("RegSetValueExW failed");
    return {};
  }
  result<bool> autostart_enabled() override {
    if (fail_query) return fail("RegOpenKeyExW failed");
    return enabled;
  }
  result<void> enable_autostart() override {
    if (fail_enable) return fail("enable failed");
    enabled = true;
    return {};
  }
  // On failure `enabled` keeps its value, so a later query still reports autostart as it was.
  result<void> disable_autostart() override {
    if (fail_disable) return fail("disable failed");
    enabled = false;
    return {};
  }
  std::atomic<int> scheme_registrations = 0;
  bool enabled = false;
  bool fail_scheme = false, fail_query = false, fail_enable = false, fail_disable = false;
};

// Holds the registry as key paths mapped to named values. The std::less<> comparators allow
// lookups by string_view without building a string first.
class fake_registry : public platform::registry {
public:
  using values = std::map<std::string, platform::reg_value, std::less<>>;
  result<std::unique_ptr<platform::registry_key>> open(std::string_view path, access mode) override;
  result<std::unique_ptr<platform::registry_key>> create(std::string_view path) override;

  std::map<std::string, values, std::less<>> keys;
  std::set<std::string, std::less<>> unopenable;     // open() fails (read and write)
  std::set<std::string, std::less<>> read_only;      // open(write) and create() fail
  std::set<std::string, std::less<>> failing_writes; // "key|name" writes fail
  std::vector<std::string> writes;                   // "key|name", in order
};

class fake_notifier : public platform::notifier {
public:
  result<void> notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex);
    shown.emplace_back(title, body);
    return {};
  }
  // Public so that a test can hold it while reading `shown` if notifications may still arrive.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;
};

class fake_opener : public platform::opener {
public:
  // Only records the address; nothing is launched.
  result<void> open_url(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> opened;
};

class fake_platform : public platform::platform {
public:
  fake_platform();
  ~fake_platform() override;
  std::vector<std::string> arguments() override { return args; }
  std::string current_directory() override { return cwd; }
  std::filesystem::path state_directory() override { return state_dir; }
  // The return types are spelled from tavrell:: on because inside this class the bare name
  // `platform` finds the base class, not the namespace.
  tavrell::platform::single_instance& instance() override { return single; }
  tavrell::platform::shell& ui() override { return shell; }
  tavrell::platform::registrar& registrations() override { return registrar; }
  tavrell::platform::notifier& notifications() override { return notifier; }
  tavrell::platform::opener& links() override { return opener; }
  void report_startup_error(std::string_view line) override { reported.emplace_back(line); }

  std::vector<std::string> reported; // start-up errors shown to the user
  std::vector<std::string> args{"/opt/tavrell/tavrell-checklist"};
  std::string cwd = "/home/joueur";
  std::filesystem::path state_dir;
  fake_instance single;
  fake_shell shell;
  fake_registrar registrar;
  fake_notifier notifier;
  fake_opener opener;
};

// Polls `condition` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

} // namespace tavrell::fake
