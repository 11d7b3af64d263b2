#include "core/commands.hpp"

#include "core/main_thread.hpp"

namespace tavrell {

std::optional<platform::logical_position>
overlay_position(std::size_t index, const layout::overlay_spec& spec,
                 const std::optional<platform::monitor>& primary) {
  if (!primary) return std::nullopt;
  // The monitor's own origin is not added: the primary monitor sits at the desktop's origin.
  const double width = static_cast<double>(primary->width) / primary->scale_factor;
  return platform::logical_position{width - spec.width - layout::overlay_right_margin,
                                    layout::overlay_top +
                                        layout::overlay_step * static_cast<double>(index)};
}

bool is_overlay_label(std::string_view label) {
  // "Longer than 7 bytes and beginning with overlay-": the prefix alone already qualifies.
  return label.size() > 7 && label.starts_with(layout::overlay_label_prefix);
}

host_commands::host_commands(platform::shell& shell, event_hub& events, window_factory create,
                             tray_access tray)
    : m_shell(shell), m_events(events), m_create(std::move(create)), m_tray(std::move(tray)) {}

std::shared_ptr<platform::window> host_commands::find_window(std::string_view label) {
  for (auto& w : m_shell.windows())
    if (w->label() == label) return w;
  return nullptr;
}

result<std::shared_ptr<platform::window>> host_commands::ensure_overlay(std::string_view key) {
  const layout::overlay_spec* spec = nullptr;
  std::size_t index = 0;
  for (std::size_t i = 0; i < layout::OVERLAY_SPECS.size(); ++i) {
    if (layout::OVERLAY_SPECS[i].key == key) { // byte for byte: "Daily" is not a section
      spec = &layout::OVERLAY_SPECS[i];
      index = i;
    }
  }
  if (spec == nullptr) return fail(std::string(layout::unknown_section_error));

  return on_main(m_shell, [&]() -> result<std::shared_ptr<platform::window>> {
    auto settings = layout::overlay_window_settings(*spec);
    if (auto existing = find_window(settings.label)) return existing; // not moved nor shown
    settings.position = overlay_position(index, *spec, m_shell.primary_monitor());
    auto created = m_create(settings);
    if (created) return created;
    // Another caller may have created it meanwhile.
    if (auto existing = find_window(settings.label)) return existing;
    return created.error_value();
  });
}

void host_commands::retire_on_main(const std::shared_ptr<platform::window>& w) {
  (void)w->hide(); // a failure to hide changes nothing for the pages
  const auto& label = w->label();
  if (label.starts_with(layout::overlay_label_prefix))
    m_events.emit_all("overlay-closed", label.substr(layout::overlay_label_prefix.size()));
}

void host_commands::retire_overlay(const std::shared_ptr<platform::window>& w) {
  on_main_later(m_shell, [this, w] { retire_on_main(w); });
}

result<void> host_commands::pin_section(std::string_view freq) {
  auto overlay = ensure_overlay(freq);
  if (!overlay) return overlay.error_value();
  auto w = overlay.value();
  return on_main(m_shell, [&]() -> result<void> { return w->show(); });
}

void host_commands::unpin_section(std::string_view freq) {
  const std::string label = std::string(layout::overlay_label_prefix) + std::string(freq);
  (void)on_main(m_shell, [&]() -> result<void> {
    if (auto w = find_window(label)) retire_on_main(w);
    return {};
  });
}

void host_commands::keep_overlays_on_top() {
  on_main_later(m_shell, [this] {
    for (const auto& w : m_shell.windows()) {
      if (!w->label().starts_with(layout::overlay_label_prefix)) continue;
      // A hidden overlay is left as it is; a failure is tried again at the next round.
      if (auto shown = w->is_visible(); shown && shown.value()) (void)w->set_always_on_top(true);
    }
  });
}

void host_commands::show_main_window() {
  on_main_later(m_shell, [this] {
    auto w = find_window(layout::main_label);
    if (!w) return;
    // Each step's failure is ignored so the following steps still run.
    (void)w->unminimize();
    (void)w->show();
    (void)w->focus();
  });
}

void host_commands::set_tray_tooltip(const std::string& text) {
  if (platform::tray* tray = m_tray ? m_tray() : nullptr) (void)tray->set_tooltip(text);
}

platform::close_decision host_commands::on_close_requested(platform::window& w) {
  const auto& label = w.label();
  if (label == layout::main_label) {
    (void)w.hide();
    return platform::close_decision::prevent;
  }
  if (is_overlay_label(label)) {
    if (auto found = find_window(label)) retire_on_main(found);
    return platform::close_decision::prevent;
  }
  return platform::close_decision::allow;
}

} // namespace tavrell
