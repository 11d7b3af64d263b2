#include "core/bridge.hpp"

#include "core/main_thread.hpp"
#include "core/window_layout.hpp"
#include "core/window_limits.hpp"

#include <algorithm>
#include <cmath>

namespace tavrell::bridge {
namespace {

result<json> done() {
  return json(nullptr);
}

std::string arg_error(const call& c, std::string_view key, std::string_view what) {
  return "invalid args `" + std::string(key) + "` for command `" + c.cmd +
         "`: " + std::string(what);
}

result<std::string> string_arg(const call& c, std::string_view key) {
  auto it = c.args.find(key);
  if (it == c.args.end())
    return fail(arg_error(c, key, "missing required key " + std::string(key)));
  if (!it->is_string()) return fail(arg_error(c, key, "expected a string"));
  return it->get<std::string>();
}

result<double> size_arg(const call& c, std::string_view key) {
  auto it = c.args.find(key);
  if (it == c.args.end())
    return fail(arg_error(c, key, "missing required key " + std::string(key)));
  if (!it->is_number()) return fail(arg_error(c, key, "expected a number"));
  const double v = it->get<double>();
  if (!std::isfinite(v) || v < 0) return fail(arg_error(c, key, "expected a size"));
  return v;
}

result<json> from(const result<void>& r) {
  if (!r) return r.error_value();
  return done();
}

} // namespace

bool is_permitted_label(std::string_view label) {
  return label == layout::main_label || label.starts_with(layout::overlay_label_prefix);
}

bool is_openable_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") ||
         url.starts_with("tel:");
}

dispatcher::dispatcher(platform::shell& shell, host_commands& commands, event_hub& events,
                       opened_urls::store& opened, platform::notifier& notifier,
                       platform::opener& opener, worker_pool& workers)
    : m_shell(shell), m_commands(commands), m_events(events), m_opened(opened),
      m_notifier(notifier), m_opener(opener), m_workers(workers) {}

void dispatcher::handle(const std::shared_ptr<platform::window>& w, std::string_view origin,
                        std::string_view text) {
  if (!w) return;
  auto parsed = parse_message(text);
  if (!parsed) return; // nothing to answer: the page's own transport misbehaved

  const bool trusted_origin = origin == m_shell.page_origin();
  const bool trusted_window = is_permitted_label(w->label());

  if (auto* e = std::get_if<emit>(&parsed.value())) {
    if (trusted_origin && trusted_window)
      m_events.emit_all(std::move(e->event), std::move(e->payload));
    return;
  }

  auto& c = std::get<call>(parsed.value());
  const std::weak_ptr<platform::window> target = w;
  auto reply = [this, target, id = c.id](result<json> r) {
    auto script = r ? reply_script(id, r.value()) : error_reply_script(id, r.error_text());
    on_main_later(m_shell, [target, script = std::move(script)]() mutable {
      if (auto w = target.lock()) w->eval_script(std::move(script));
    });
  };
  if (!trusted_origin) return reply(fail("the host refuses calls from this origin"));
  if (!trusted_window) return reply(fail("the host refuses calls from this window"));
  if (std::find(permitted_operations.begin(), permitted_operations.end(), c.cmd) ==
      permitted_operations.end())
    return reply(fail("operation not permitted: " + c.cmd));
  run_call(w, std::move(c), std::move(reply));
}

void dispatcher::run_call(const std::shared_ptr<platform::window>& w, call c, reply_fn reply) {
  const auto& cmd = c.cmd;

  // pin_section and unpin_section run on worker threads: they wait for window work that only
  // the main thread may do.
  if (cmd == "pin_section" || cmd == "unpin_section") {
    auto freq = string_arg(c, "freq");
    if (!freq) return reply(freq.error_value());
    const bool pin = cmd == "pin_section";
    m_workers.submit([this, pin, freq = std::move(freq.value()), reply = std::move(reply)] {
      if (pin) return reply(from(m_commands.pin_section(freq)));
      m_commands.unpin_section(freq);
      reply(done());
    });
    return;
  }
  if (cmd == "show_main_window") {
    m_commands.show_main_window();
    return reply(done());
  }
  if (cmd == "set_tray_tooltip") {
    auto text = string_arg(c, "text");
    if (!text) return reply(text.error_value());
    m_commands.set_tray_tooltip(text.value());
    return reply(done());
  }
  if (cmd == "window_inner_size") {
    auto g = w->geometry();
    if (!g) return reply(g.error_value());
    return reply(json{{"width", g->width}, {"height", g->height}});
  }
  if (cmd == "window_scale_factor") {
    auto s = w->scale_factor();
    if (!s) return reply(s.error_value());
    return reply(json(s.value()));
  }
  if (cmd == "window_set_size") {
    auto width = size_arg(c, "width");
    if (!width) return reply(width.error_value());
    auto height = size_arg(c, "height");
    if (!height) return reply(height.error_value());
    auto where = w->geometry();
    const auto size = clamp_page_size(
        width.value(), height.value(),
        where ? std::optional<platform::window_geometry>(where.value()) : std::nullopt,
        m_shell.monitors(), m_shell.primary_monitor());
    return reply(from(w->set_inner_size_logical(size.width, size.height)));
  }
  if (cmd == "window_set_always_on_top") {
    auto it = c.args.find("value");
    if (it == c.args.end() || !it->is_boolean())
      return reply(fail(arg_error(c, "value", "expected a boolean")));
    return reply(from(w->set_always_on_top(it->get<bool>())));
  }
  if (cmd == "window_start_dragging") return reply(from(w->start_dragging()));
  if (cmd == "deep_link_get_current") {
    auto urls = m_opened.current();
    return reply(urls ? json(*urls) : json(nullptr));
  }
  // Notifications are granted without asking the user.
  if (cmd == "notification_is_permission_granted") return reply(json(true));
  if (cmd == "notification_request_permission") return reply(json("granted"));
  if (cmd == "notification_notify") {
    auto title = string_arg(c, "title");
    if (!title) return reply(title.error_value());
    std::string body;
    if (auto it = c.args.find("body"); it != c.args.end() && !it->is_null()) {
      if (!it->is_string()) return reply(fail(arg_error(c, "body", "expected a string")));
      body = it->get<std::string>();
    }
    return reply(from(m_notifier.notify(title.value(), body)));
  }
  if (cmd == "opener_open_url") {
    auto url = string_arg(c, "url");
    if (!url) return reply(url.error_value());
    if (!is_openable_url(url.value()))
      return reply(fail("the opener refuses this URL: only http://, https://, mailto: and tel:"));
    return reply(from(m_opener.open_url(url.value())));
  }
  reply(fail("operation not permitted: " + cmd));
}

} // namespace tavrell::bridge
