/*
 * Stands in for the windowing system, tray and registry, keeping in memory what the host asks for.
 * The shell runs a real queue: the thread that calls run becomes the main thread, takes tasks one
 * at a time, and on exit destroys those still waiting, which wakes their callers. Windows log
 * calls and scripts, change their state when a call succeeds, and remember being used from a wrong
 * thread. Tests inject failures by call name, window label or registry path. Start must come
 * before sync or drain, which wait for that loop.
 */
#include "fake_platform.hpp"

#include <cstdio>
#include <future>
#include <memory>
#include <random>

namespace tavrell::fake {

// ---- fake_window ----

fake_window::fake_window(fake_shell& shell, platform::window_settings settings)
    : m_shell(shell), m_settings(std::move(settings)) {
  // Settings are in logical pixels and geometry in physical ones, so sizes and positions are
  // multiplied by the scale and cut to whole pixels. At 1.25, a 340 × 210 window becomes 425 ×
  // 262.
  const auto primary = shell.primary_monitor();
  const double scale = primary ? primary->scale_factor : 1.0;
  m_geometry.width = static_cast<std::uint32_t>(m_settings.width * scale);
  m_geometry.height = static_cast<std::uint32_t>(m_settings.height * scale);
  if (m_settings.position) {
    m_geometry.x = static_cast<std::int32_t>(m_settings.position->x * scale);
    m_geometry.y = static_cast<std::int32_t>(m_settings.position->y * scale);
  } else if (m_settings.centered && primary) {
    // Half of the free space on each side, from the monitor's own origin: 1920 - 800 = 1120 gives
    // an offset of 560. The difference is made signed before halving, so a window wider than the
    // monitor gets a negative offset instead of a huge one.
    m_geometry.x = primary->x + static_cast<std::int32_t>(primary->width - m_geometry.width) / 2;
    m_geometry.y = primary->y + static_cast<std::int32_t>(primary->height - m_geometry.height) / 2;
  } else {
    m_geometry.x = 100; // "the system places it"
    m_geometry.y = 100;
  }
  m_geometry.visible = m_settings.visible;
  m_geometry.decorated = m_settings.decorations;
  m_always_on_top = m_settings.always_on_top;
}

// Logs the call first, so a call that is made to fail still appears in the list. Failures are
// looked up by the first word: "set_outer_position 5 6" fails if "set_outer_position" is listed.
result<void> fake_window::record(const std::string& call) {
  if (!m_shell.is_main_thread()) m_off_main = true;
  std::lock_guard lock(m_mutex);
  m_calls.push_back(call);
  const auto name = call.substr(0, call.find(' '));
  if (failing.count(name)) return fail(name + " failed");
  return {};
}

result<void> fake_window::show() {
  auto r = record("show");
  // The state changes only after success. The lock is taken anew because record released its own
  // on return.
  if (r) {
    std::lock_guard lock(m_mutex);
    m_geometry.visible = true;
  }
  return r;
}

result<void> fake_window::hide() {
  auto r = record("hide");
  if (r) {
    std::lock_guard lock(m_mutex);
    m_geometry.visible = false;
  }
  return r;
}

result<void> fake_window::unminimize() {
  auto r = record("unminimize");
  if (r) {
    std::lock_guard lock(m_mutex);
    m_minimized = false;
  }
  return r;
}

result<void> fake_window::focus() {
  auto r = record("focus");
  if (r) {
    std::lock_guard lock(m_mutex);
    m_focused = true;
  }
  return r;
}

// Recorded, and can be made to fail, like a call from the host; the tests' own visible reads the
// same flag without leaving a trace.
result<bool> fake_window::is_visible() {
  auto r = record("is_visible");
  if (!r) return r.error_value();
  std::lock_guard lock(m_mutex);
  return m_geometry.visible;
}

// Notes a wrong thread but adds nothing to the call list, so code may query the geometry freely
// without changing what tests compare.
result<platform::window_geometry> fake_window::geometry() {
  if (!m_shell.is_main_thread()) m_off_main = true;
  std::lock_guard lock(m_mutex);
  return m_geometry;
}

result<double> fake_window::scale_factor() {
  if (!m_shell.is_main_thread()) m_off_main = true;
  const auto primary = m_shell.primary_monitor();
  return primary ? primary->scale_factor : 1.0;
}

result<void> fake_window::set_outer_position(std::int32_t x, std::int32_t y) {
  auto r = record("set_outer_position " + std::to_string(x) + " " + std::to_string(y));
  if (r) {
    std::lock_guard lock(m_mutex);
    m_geometry.x = x;
    m_geometry.y = y;
  }
  return r;
}

result<void> fake_window::set_inner_size(std::uint32_t width, std::uint32_t height) {
  auto r = record("set_inner_size " + std::to_string(width) + " " + std::to_string(height));
  if (r) {
    std::lock_guard lock(m_mutex);
    m_geometry.width = width;
    m_geometry.height = height;
  }
  return r;
}

// Logs the request but leaves the geometry as it was. Sizes are cut to whole numbers in the log,
// so 380.0 reads as 380.
result<void> fake_window::set_inner_size_logical(double width, double height) {
  return record("set_inner_size_logical " + std::to_string(static_cast<int>(width)) + " " +
                std::to_string(static_cast<int>(height)));
}

result<void> fake_window::maximize() {
  auto r = record("maximize");
  if (r) {
    std::lock_guard lock(m_mutex);
    m_geometry.maximized = true;
  }
  return r;
}

result<void> fake_window::set_always_on_top(bool value) {
  auto r = record(std::string("set_always_on_top ") + (value ? "true" : "false"));
  if (r) m_always_on_top = value;
  return r;
}

result<void> fake_window::set_click_through(bool value) {
  return record(std::string("set_click_through ") + (value ? "true" : "false"));
}

result<void> fake_window::start_dragging() {
  return record("start_dragging");
}

// No page exists to run the script; it is kept as text for tests to compare.
void fake_window::eval_script(std::string script) {
  if (!m_shell.is_main_thread()) m_off_main = true;
  std::lock_guard lock(m_mutex);
  m_scripts.push_back(std::move(script));
}

// Returns a copy made under the lock, so a test can walk through it while the main thread adds
// more.
std::vector<std::string> fake_window::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

std::vector<std::string> fake_window::scripts() const {
  std::lock_guard lock(m_mutex);
  return m_scripts;
}

bool fake_window::visible() const {
  std::lock_guard lock(m_mutex);
  return m_geometry.visible;
}

// Sets a starting state from the test thread: no call is logged and the thread isn't checked.
void fake_window::set_state(bool visible, bool minimized) {
  std::lock_guard lock(m_mutex);
  m_geometry.visible = visible;
  m_minimized = minimized;
}

void fake_window::set_geometry(const platform::window_geometry& g) {
  std::lock_guard lock(m_mutex);
  m_geometry = g;
}

// ---- fake_shell ----

namespace {
// Used when a test needs the loop but no host behind it: requests to close are allowed and
// everything else is ignored.
struct idle_client : platform::shell_client {
  void on_ready() override {}
  platform::close_decision on_close_requested(platform::window&) override {
    return platform::close_decision::allow;
  }
  void on_geometry_changed(platform::window&) override {}
  void on_page_message(const std::shared_ptr<platform::window>&, std::string_view,
                       std::string_view) override {}
  platform::page_response on_page_request(std::string_view) override { return {}; }
  void on_navigation_refused(platform::window&, std::string_view) override {}
};
} // namespace

int fake_shell::run(platform::shell_client& c) {
  {
    std::lock_guard lock(m_mutex);
    // Set before on_ready runs, so the client already counts as being on the main thread there.
    m_main = std::this_thread::get_id();
    m_running = true;
    client = &c;
  }
  m_wake.notify_all();
  c.on_ready();
  int code = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_exit_code.has_value() || !m_queue.empty(); });
      // Exit is looked at before the queue, so tasks still waiting don't run once it has been
      // asked for. A task already running finishes first.
      if (m_exit_code) {
        code = *m_exit_code;
        break;
      }
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Runs without the lock, so a task may post more tasks or create windows.
    task();
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_mutex);
    // Closing the queue and emptying it happen under one lock. A task posted at that moment is
    // therefore either among the dropped ones or refused by post; it can't be left behind.
    m_ended = true;
    m_running = false;
    dropped.swap(m_queue);
  }
  dropped.clear(); // destroyed without running: waiters wake up
  return code;
}

// False means that the loop has ended and the task will not run, so a caller must not wait for it.
// Tasks posted before the loop starts are kept for it.
bool fake_shell::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    if (m_ended) return false;
    m_queue.push_back(std::move(task));
  }
  m_wake.notify_all();
  return true;
}

bool fake_shell::is_main_thread() const {
  std::lock_guard lock(m_mutex);
  // Before run and after the loop ends, no thread counts as the main one.
  return m_running && std::this_thread::get_id() == m_main;
}

result<std::shared_ptr<platform::window>>
fake_shell::create_window(const platform::window_settings& s) {
  // Called before the lock is taken, so the hook can itself create or look up windows.
  if (before_create) before_create(s);
  // Held from the duplicate check to the insertion, so two threads asking for one label can't both
  // get a window.
  std::lock_guard lock(m_mutex);
  if (failing_labels.count(s.label)) return fail("window creation failed: " + s.label);
  for (const auto& w : m_windows)
    if (w->label() == s.label) return fail("a window labelled " + s.label + " already exists");
  auto w = std::make_shared<fake_window>(*this, s);
  m_windows.push_back(w);
  m_created.push_back(s.label);
  return std::shared_ptr<platform::window>(w);
}

std::vector<std::shared_ptr<platform::window>> fake_shell::windows() {
  std::lock_guard lock(m_mutex);
  return {m_windows.begin(), m_windows.end()};
}

// Takes no lock: create_window builds a fake_window while holding the shell's lock, and that
// constructor calls this. An index past the end of the list counts as no monitor.
std::optional<platform::monitor> fake_shell::primary_monitor() {
  if (!primary_index || *primary_index >= monitor_list.size()) return std::nullopt;
  return monitor_list[*primary_index];
}

std::vector<platform::monitor> fake_shell::monitors() {
  return monitor_list;
}

result<std::unique_ptr<platform::tray>> fake_shell::create_tray(const platform::tray_settings& s,
                                                                platform::tray_handler& handler) {
  if (fail_tray) return fail("Shell_NotifyIconW failed");
  auto t = std::make_unique<fake_tray>(s);
  // The caller owns the icon; this plain pointer lets tests reach it and is valid only while the
  // caller keeps it.
  tray = t.get();
  tray_handler = &handler;
  return std::unique_ptr<platform::tray>(std::move(t));
}

result<void> fake_shell::request_exit(int code) {
  // Counts attempts, including those made to fail.
  ++exit_requests;
  if (fail_exit_request) return fail("the event loop is gone");
  {
    std::lock_guard lock(m_mutex);
    m_exit_code = code;
  }
  m_wake.notify_all();
  return {};
}

void fake_shell::start() {
  // The idle client lives on the new thread's stack for as long as run uses it.
  m_thread = std::thread([this] {
    idle_client idle;
    run(idle);
  });
  std::unique_lock lock(m_mutex);
  // Returns once a main thread exists. The ended flag covers a loop that finished before this
  // thread got to look.
  m_wake.wait(lock, [this] { return m_running || m_ended; });
}

void fake_shell::stop_and_join(int code) {
  // Makes a second stop, or a stop without a start, do nothing.
  if (!m_thread.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_exit_code = code;
  }
  m_wake.notify_all();
  m_thread.join();
}

void fake_shell::sync(const std::function<void()>& f) {
  // On the main thread the work runs directly; posting it and waiting would block the very thread
  // that has to run it.
  if (is_main_thread()) return f();
  // The task owns the promise: a task the ending loop drops unrun breaks it, which wakes us.
  auto done = std::make_shared<std::promise<void>>();
  // Taken before the promise moves into the task, after which this function can't reach it.
  auto finished = done->get_future();
  // Capturing f by reference holds because this function doesn't return while the task can still
  // run. If the loop has already ended, f is skipped without a word.
  if (!post([&f, done = std::move(done)] {
        f();
        done->set_value();
      }))
    return;
  // Waits without reading the result, so a broken promise just ends the wait instead of throwing
  // here.
  finished.wait();
}

// Counts waiting tasks; the one being run has already left the queue.
std::size_t fake_shell::queued() const {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

void fake_shell::drain() {
  // Each round waits for what was queued before it, so three rounds cover a task that posts a
  // second, which posts a third. A longer chain may still be under way afterwards.
  for (int i = 0; i < 3; ++i)
    sync([] {});
}

std::shared_ptr<fake_window> fake_shell::window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  for (const auto& w : m_windows)
    if (w->label() == label) return w;
  return nullptr;
}

std::vector<std::string> fake_shell::created_labels() const {
  std::lock_guard lock(m_mutex);
  return m_created;
}

// ---- fake_registry ----

namespace {
// Holds a path, not the values: each access looks the key up in the registry again, so keys opened
// twice see each other's changes. The registry must outlive it.
class fake_key : public platform::registry_key {
public:
  fake_key(fake_registry& r, std::string path, bool writable)
      : m_registry(r), m_path(std::move(path)), m_writable(writable) {}

  result<platform::reg_value> read(std::string_view name) override {
    auto& values = m_registry.keys[m_path];
    auto it = values.find(name);
    if (it == values.end()) return fail("RegQueryValueExW: not found");
    return it->second;
  }
  // Stores the UTF-8 bytes as given, with no terminating zero and no conversion.
  result<void> write_string(std::string_view name, std::string_view utf8) override {
    return put(name, {platform::reg_type::sz, {utf8.begin(), utf8.end()}});
  }
  result<void> write_binary(std::string_view name, std::span<const std::uint8_t> bytes) override {
    return put(name, {platform::reg_type::binary, {bytes.begin(), bytes.end()}});
  }
  result<void> delete_value(std::string_view name) override {
    // Write access is checked before the value is looked for, so a read-only key reports denied
    // access even for a missing value.
    if (!m_writable) return fail("RegDeleteValueW: access denied");
    auto& values = m_registry.keys[m_path];
    auto it = values.find(name);
    if (it == values.end()) return fail("RegDeleteValueW: not found");
    values.erase(it);
    return {};
  }

private:
  result<void> put(std::string_view name, platform::reg_value value) {
    // Path and name joined by a bar form the entry tests use both to make a write fail and to
    // check what was written. Only successful writes are logged, and deletions aren't.
    const std::string id = m_path + "|" + std::string(name);
    if (!m_writable || m_registry.failing_writes.count(id))
      return fail("RegSetValueExW failed: " + id);
    m_registry.keys[m_path][std::string(name)] = std::move(value);
    m_registry.writes.push_back(id);
    return {};
  }

  fake_registry& m_registry;
  std::string m_path;
  bool m_writable;
};
} // namespace

result<std::unique_ptr<platform::registry_key>> fake_registry::open(std::string_view path,
                                                                    access mode) {
  // A key must exist to be opened. A read-only key can still be opened for reading and fails just
  // when writing is asked for.
  if (unopenable.count(path) || !keys.count(path)) return fail("RegOpenKeyExW failed");
  if (mode == access::write && read_only.count(path)) return fail("RegOpenKeyExW: access denied");
  return std::unique_ptr<platform::registry_key>(
      std::make_unique<fake_key>(*this, std::string(path), mode == access::write));
}

result<std::unique_ptr<platform::registry_key>> fake_registry::create(std::string_view path) {
  if (unopenable.count(path) || read_only.count(path)) return fail("RegCreateKeyExW failed");
  // Adds an empty key if there is none and leaves the values of an existing one alone.
  keys[std::string(path)];
  return std::unique_ptr<platform::registry_key>(
      std::make_unique<fake_key>(*this, std::string(path), true));
}

// ---- fake_platform ----

fake_platform::fake_platform() {
  // A random name keeps test runs at the same time out of each other's files. The directory is
  // only named here, not created.
  std::random_device rd;
  state_dir = std::filesystem::temp_directory_path() /
              ("tavrell-core-test-" + std::to_string(rd()) + std::to_string(rd()));
}

fake_platform::~fake_platform() {
  // With an error code the removal reports failure instead of throwing, which would end the
  // program from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(state_dir, ec);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look after the deadline, so the condition is tested at least once even with a zero
  // timeout, and a change during the final sleep still counts.
  return condition();
}

} // namespace tavrell::fake
