/*
 * Turns the text a page posts into actions on the program's services and answers through a script
 * run in that page. dispatcher::handle parses the message, checks origin and window label, then
 * either broadcasts an event or looks the call's name up in the command table and runs its
 * handler. Handlers share one services struct of references, validate their arguments with the
 * small helpers first, and report through the reply function they receive. Replies are queued for
 * the main thread, so a handler may answer from a worker.
 */
#include "core/bridge.hpp"

#include "core/main_thread.hpp"
#include "core/window_layout.hpp"
#include "core/window_limits.hpp"

#include <cmath>

namespace tavrell::bridge {
namespace {

// The answer for commands with nothing to return: the page receives a successful reply whose value
// is null.
result<json> done() {
  return json(nullptr);
}

// Names both the command and the argument, since the page sees just this text when a call fails.
std::string arg_error(const call& c, std::string_view key, std::string_view what) {
  return "commande `" + c.cmd + "`, argument `" + std::string(key) + "` : " + std::string(what);
}

// A missing argument and one of the wrong type give different errors. Nothing is converted: the
// number 5 is refused where text is expected.
result<std::string> string_arg(const call& c, std::string_view key) {
  auto it = c.args.find(key);
  if (it == c.args.end()) return fail(arg_error(c, key, "manquant"));
  if (!it->is_string()) return fail(arg_error(c, key, "texte attendu"));
  return it->get<std::string>();
}

// Accepts integers and fractions alike, as a double. Zero passes and -1 is refused; upper bounds
// are left to the caller, as window_set_size does with clamp_page_size.
result<double> size_arg(const call& c, std::string_view key) {
  auto it = c.args.find(key);
  if (it == c.args.end()) return fail(arg_error(c, key, "manquant"));
  if (!it->is_number()) return fail(arg_error(c, key, "nombre attendu"));
  const double v = it->get<double>();
  if (!std::isfinite(v) || v < 0) return fail(arg_error(c, key, "taille attendue"));
  return v;
}

// Carries an error through unchanged and turns success into a null value, so handlers can pass on
// a result<void> directly.
result<json> from(const result<void>& r) {
  if (!r) return r.error_value();
  return done();
}

using window_ptr = std::shared_ptr<platform::window>;

// pin_section and unpin_section run on worker threads: they wait for window work that only the
// main thread may do.
void pin_section(services& s, const window_ptr&, const call& c, const reply_fn& reply) {
  auto freq = string_arg(c, "freq");
  if (!freq) return reply(freq.error_value());
  // The job outlives this call, so it owns freq and a copy of reply, whose reference is good just
  // until the handler returns. The services are captured by reference and must outlive the queued
  // job.
  s.workers.submit(
      [&s, freq = std::move(freq.value()), reply] { reply(from(s.commands.pin_section(freq))); });
}

void unpin_section(services& s, const window_ptr&, const call& c, const reply_fn& reply) {
  auto freq = string_arg(c, "freq");
  if (!freq) return reply(freq.error_value());
  // Same ownership as in pin_section. The reply is sent after unpin_section returns, so the page
  // hears back once that call has finished.
  s.workers.submit([&s, freq = std::move(freq.value()), reply] {
    s.commands.unpin_section(freq);
    reply(done());
  });
}

void show_main_window(services& s, const window_ptr&, const call&, const reply_fn& reply) {
  s.commands.show_main_window();
  reply(done());
}

void set_tray_tooltip(services& s, const window_ptr&, const call& c, const reply_fn& reply) {
  auto text = string_arg(c, "text");
  if (!text) return reply(text.error_value());
  s.commands.set_tray_tooltip(text.value());
  reply(done());
}

// Sends the width and height of geometry() unconverted, whereas window_set_size hands its values
// to set_inner_size_logical. A failed geometry read becomes the page's error.
void window_inner_size(services&, const window_ptr& w, const call&, const reply_fn& reply) {
  auto g = w->geometry();
  if (!g) return reply(g.error_value());
  reply(json{{"width", g->width}, {"height", g->height}});
}

void window_scale_factor(services&, const window_ptr& w, const call&, const reply_fn& reply) {
  auto f = w->scale_factor();
  if (!f) return reply(f.error_value());
  reply(json(f.value()));
}

// Both sizes are checked before the window is touched, so a bad height leaves the width as it was.
void window_set_size(services& s, const window_ptr& w, const call& c, const reply_fn& reply) {
  auto width = size_arg(c, "width");
  if (!width) return reply(width.error_value());
  auto height = size_arg(c, "height");
  if (!height) return reply(height.error_value());
  // A failed geometry read does not fail the call: the clamp then gets no window position and has
  // the monitor list and primary monitor to work with.
  auto where = w->geometry();
  const auto size = clamp_page_size(width.value(), height.value(),
                                    where ? std::optional<platform::window_geometry>(where.value())
                                          : std::nullopt,
                                    s.shell.monitors(), s.shell.primary_monitor());
  reply(from(w->set_inner_size_logical(size.width, size.height)));
}

void window_set_always_on_top(services&, const window_ptr& w, const call& c,
                              const reply_fn& reply) {
  // Requires a real JSON boolean; 0, 1 and "true" are refused rather than converted.
  auto it = c.args.find("value");
  if (it == c.args.end() || !it->is_boolean())
    return reply(fail(arg_error(c, "value", "booléen attendu")));
  reply(from(w->set_always_on_top(it->get<bool>())));
}

void window_start_dragging(services&, const window_ptr& w, const call&, const reply_fn& reply) {
  reply(from(w->start_dragging()));
}

// Replies null when the store holds no current URLs, and otherwise the list as a JSON array.
void deep_link_get_current(services& s, const window_ptr&, const call&, const reply_fn& reply) {
  auto urls = s.opened.current();
  reply(urls ? json(*urls) : json(nullptr));
}

// Notifications are granted without asking the user.
void notification_is_permission_granted(services&, const window_ptr&, const call&,
                                        const reply_fn& reply) {
  reply(json(true));
}

// Replies with text, unlike notification_is_permission_granted, which replies with a boolean.
void notification_request_permission(services&, const window_ptr&, const call&,
                                     const reply_fn& reply) {
  reply(json("granted"));
}

void notification_notify(services& s, const window_ptr&, const call& c, const reply_fn& reply) {
  auto title = string_arg(c, "title");
  if (!title) return reply(title.error_value());
  std::string body;
  // The body is optional: absent or null means an empty body, while a value of another type is an
  // error and no notification is sent.
  if (auto it = c.args.find("body"); it != c.args.end() && !it->is_null()) {
    if (!it->is_string()) return reply(fail(arg_error(c, "body", "texte attendu")));
    body = it->get<std::string>();
  }
  reply(from(s.notifier.notify(title.value(), body)));
}

void opener_open_url(services& s, const window_ptr&, const call& c, const reply_fn& reply) {
  auto url = string_arg(c, "url");
  if (!url) return reply(url.error_value());
  if (!is_openable_url(url.value())) return reply(fail(std::string(refused_url_error)));
  reply(from(s.opener.open_url(url.value())));
}

void overlay_look(services& s, const window_ptr& w, const call&, const reply_fn& reply) {
  reply(s.looks.state(w->label()));
}

// Acts on the calling window itself. No label is read from the arguments, so an overlay's page can
// change just its own overlay; the same holds for overlay_set_opacity.
void overlay_set_click_through(services& s, const window_ptr& w, const call& c,
                               const reply_fn& reply) {
  auto it = c.args.find("value");
  if (it == c.args.end() || !it->is_boolean())
    return reply(fail(arg_error(c, "value", "booléen attendu")));
  reply(from(s.looks.set_click_through(*w, it->get<bool>())));
}

void overlay_set_opacity(services& s, const window_ptr& w, const call& c, const reply_fn& reply) {
  auto it = c.args.find("value");
  if (it == c.args.end() || !it->is_number())
    return reply(fail(arg_error(c, "value", "nombre attendu")));
  const double v = it->get<double>();
  // Zero is excluded and 1 included: 0.4 and 1 pass, 0 and 1.5 are refused.
  if (!std::isfinite(v) || v <= 0 || v > 1)
    return reply(fail(arg_error(c, "value", "opacité attendue, au-dessus de 0 et au plus 1")));
  reply(from(s.looks.set_opacity(*w, v)));
}

void hotkeys_get(services& s, const window_ptr&, const call&, const reply_fn& reply) {
  reply(s.keys.state());
}

// Both texts must be present before the key table is touched; an error from set goes back to the
// page as it is.
void hotkeys_set(services& s, const window_ptr&, const call& c, const reply_fn& reply) {
  auto id = string_arg(c, "id");
  if (!id) return reply(id.error_value());
  auto key = string_arg(c, "key");
  if (!key) return reply(key.error_value());
  reply(from(s.keys.set(id.value(), key.value())));
}

using enum command::windows;

// Everything a page may call, and from which windows. Nothing else is carried out.
constexpr command commands[]{
    {"pin_section", all, pin_section},
    {"unpin_section", all, unpin_section},
    {"show_main_window", all, show_main_window},
    {"set_tray_tooltip", all, set_tray_tooltip},
    {"window_inner_size", all, window_inner_size},
    {"window_scale_factor", all, window_scale_factor},
    {"window_set_size", all, window_set_size},
    {"window_set_always_on_top", all, window_set_always_on_top},
    {"window_start_dragging", all, window_start_dragging},
    {"deep_link_get_current", all, deep_link_get_current},
    {"notification_is_permission_granted", all, notification_is_permission_granted},
    {"notification_request_permission", all, notification_request_permission},
    {"notification_notify", all, notification_notify},
    {"opener_open_url", all, opener_open_url},
    {"overlay_look", overlays, overlay_look},
    {"overlay_set_click_through", overlays, overlay_set_click_through},
    {"overlay_set_opacity", overlays, overlay_set_opacity},
    {"hotkeys_get", main, hotkeys_get},
    {"hotkeys_set", main, hotkeys_set},
};

} // namespace

// Exact, case-sensitive match. The pointer refers to the constant table, so it stays valid for the
// whole run.
const command* find_command(std::string_view name) {
  for (const auto& c : commands)
    if (c.name == name) return &c;
  return nullptr;
}

bool is_permitted_label(std::string_view label) {
  return label == layout::main_label || label.starts_with(layout::overlay_label_prefix);
}

bool is_openable_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") ||
         url.starts_with("tel:");
}

// Keeps references, so the objects passed in must outlive the dispatcher. The braces fill services
// by position: their order must follow the struct's declaration.
dispatcher::dispatcher(platform::shell& shell, host_commands& commands, event_hub& events,
                       opened_urls::store& opened, platform::notifier& notifier,
                       platform::opener& opener, worker_pool& workers, overlay_looks& looks,
                       hotkeys& keys)
    : m_services{shell, commands, opened, notifier, opener, workers, looks, keys},
      m_events(events) {}

void dispatcher::handle(const std::shared_ptr<platform::window>& w, std::string_view origin,
                        std::string_view text) {
  if (!w) return;
  auto parsed = parse_message(text);
  if (!parsed) return; // nothing to answer: the page's own transport misbehaved

  const bool trusted_origin = origin == m_services.shell.page_origin();
  const bool trusted_window = is_permitted_label(w->label());

  // Events have no id to answer to, so one from another origin or an unknown label is dropped
  // silently.
  if (auto* e = std::get_if<emit>(&parsed.value())) {
    if (trusted_origin && trusted_window)
      m_events.emit_all(std::move(e->event), std::move(e->payload));
    return;
  }

  auto& c = std::get<call>(parsed.value());
  // Held weakly because the window may be closed before a worker replies; the reply is then
  // discarded instead of keeping the window alive.
  const std::weak_ptr<platform::window> target = w;
  auto reply = [this, target, id = c.id](result<json> r) {
    auto script = r ? reply_script(id, r.value()) : error_reply_script(id, r.error_text());
    // Script evaluation belongs to the main thread, while this function may run on a worker. Only
    // the finished script text crosses over.
    on_main_later(m_services.shell, [target, script = std::move(script)]() mutable {
      if (auto w = target.lock()) w->eval_script(std::move(script));
    });
  };
  if (!trusted_origin) return reply(fail("appel refusé : origine non autorisée"));
  if (!trusted_window) return reply(fail("appel refusé : fenêtre non autorisée"));
  const command* permitted = find_command(c.cmd);
  // A null lookup stops the test before callers is read. For example, hotkeys_set from an
  // "overlay-" window is found, but its callers value is main and the label differs, so it is
  // refused with the same message as an unknown name.
  const bool allowed_here =
      permitted && (permitted->callers == all ||
                    (permitted->callers == overlays && is_overlay_label(w->label())) ||
                    (permitted->callers == main && w->label() == layout::main_label));
  if (!allowed_here) return reply(fail("opération non autorisée : " + c.cmd));
  permitted->run(m_services, w, c, reply);
}

} // namespace tavrell::bridge
