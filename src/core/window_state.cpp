/*
 * Keeps the last known place, size and state of each window under its label, and carries them
 * between runs as JSON. Reading goes from load to parse, writing from serialize to save; observe
 * updates a record from reported geometry, and restore applies one to a window. A record can also
 * hold the monitor the window was on, so that restore and follow can move it when the monitors
 * have changed. The map of records has no lock here.
 */
#include "core/window_state.hpp"

#include "core/window_limits.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tavrell {
namespace {

using ordered = nlohmann::ordered_json;

// The parser stores non-negative whole numbers as unsigned and negative ones as signed, so each
// kind is checked in its own type before the narrowing cast. A missing, fractional or out-of-range
// value returns false and leaves `out` as it was; -5 is refused for an unsigned field.
template <class T> bool read_integer(const ordered& record, const char* key, T& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    return true;
  }
  const auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(v);
  return true;
}

bool read_bool(const ordered& record, const char* key, bool& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool contains(const platform::monitor& m, std::int64_t x, std::int64_t y) {
  return m.x <= x && x < std::int64_t{m.x} + m.width && m.y <= y &&
         y < std::int64_t{m.y} + m.height;
}

// The largest inner size worth restoring, physical pixels: no larger than all monitors together
// (a window spanning two screens keeps its size) nor than a page may ask for. A file written by a
// release that let pages grow windows to 30,000 pixels would otherwise kill the page at start.
std::pair<std::uint32_t, std::uint32_t>
restorable_size(const window_record& r, std::span<const platform::monitor> monitors) {
  double scale = 1.0;
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    scale = std::max(scale, m.scale_factor);
    const std::int64_t r_edge = std::int64_t{m.x} + m.width;
    const std::int64_t b_edge = std::int64_t{m.y} + m.height;
    // The first monitor replaces the zeros above, so a lone 1920 wide monitor at x 1920 spans 1920
    // and not 3840.
    left = i == 0 ? m.x : std::min<std::int64_t>(left, m.x);
    top = i == 0 ? m.y : std::min<std::int64_t>(top, m.y);
    right = i == 0 ? r_edge : std::max(right, r_edge);
    bottom = i == 0 ? b_edge : std::max(bottom, b_edge);
  }
  // With two 1920 × 1080 monitors side by side at scale 1, a remembered 30000 × 30000 becomes 3840
  // × 1080. With no monitor the span is 0 and only the page limit applies, 8192 at scale 1.
  auto cap = [&](std::uint32_t side, std::int64_t span) {
    auto limit = static_cast<std::int64_t>(max_window_side * scale);
    if (span > 0) limit = std::min(limit, span);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(side, limit));
  };
  return {cap(r.width, right - left), cap(r.height, bottom - top)};
}

} // namespace

bool window_record::nothing_remembered() const {
  return *this == window_record{};
}

window_memory window_memory::parse(std::string_view text) {
  window_memory memory;
  // With exceptions off, malformed text yields a discarded value and so an empty memory.
  const auto doc = ordered::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return memory;
  for (const auto& [label, value] : doc.items()) {
    window_record r;
    const bool ok =
        value.is_object() && read_integer(value, "width", r.width) &&
        read_integer(value, "height", r.height) && read_integer(value, "x", r.x) &&
        read_integer(value, "y", r.y) && read_integer(value, "prev_x", r.prev_x) &&
        read_integer(value, "prev_y", r.prev_y) && read_bool(value, "maximized", r.maximized) &&
        read_bool(value, "visible", r.visible) && read_bool(value, "decorated", r.decorated) &&
        read_bool(value, "fullscreen", r.fullscreen);
    if (!ok) return {}; // not this file's format: forget all of it
    // Optional: a file without them (an earlier release's) reads with the defaults, and a
    // wrong one costs only itself.
    (void)read_bool(value, "click_through", r.click_through);
    if (auto it = value.find("opacity"); it != value.end() && it->is_number()) {
      const double v = it->get<double>();
      if (std::isfinite(v) && v > 0 && v <= 1) r.opacity = v;
    }
    // Taken whole or not at all: a partly valid monitor is dropped while the window's place is
    // kept. The scale must be positive because follow_monitor divides by it.
    if (auto it = value.find("monitor"); it != value.end() && it->is_object()) {
      monitor_place m;
      const auto scale = it->find("scale");
      if (read_integer(*it, "x", m.x) && read_integer(*it, "y", m.y) &&
          read_integer(*it, "width", m.width) && read_integer(*it, "height", m.height) &&
          m.width > 0 && m.height > 0 && scale != it->end() && scale->is_number() &&
          std::isfinite(scale->get<double>()) && scale->get<double>() > 0) {
        m.scale = scale->get<double>();
        r.monitor = m;
      }
    }
    memory.m_records[label] = r;
  }
  return memory;
}

window_memory window_memory::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

std::string window_memory::serialize() const {
  ordered doc = ordered::object();
  for (const auto& [label, r] : m_records) {
    ordered record;
    record["width"] = r.width;
    record["height"] = r.height;
    record["x"] = r.x;
    record["y"] = r.y;
    record["prev_x"] = r.prev_x;
    record["prev_y"] = r.prev_y;
    record["maximized"] = r.maximized;
    record["visible"] = r.visible;
    record["decorated"] = r.decorated;
    record["fullscreen"] = r.fullscreen;
    record["click_through"] = r.click_through;
    record["opacity"] = r.opacity;
    if (r.monitor)
      record["monitor"] = {{"x", r.monitor->x},
                           {"y", r.monitor->y},
                           {"width", r.monitor->width},
                           {"height", r.monitor->height},
                           {"scale", r.monitor->scale}};
    doc[label] = std::move(record);
  }
  // Replacing invalid UTF-8 keeps dump() from throwing on a label that is not valid text.
  return doc.dump(2, ' ', false, ordered::error_handler_t::replace);
}

result<void> window_memory::save(const std::filesystem::path& file) const {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("impossible de créer " + file.parent_path().string() + " : " + ec.message());
  // Written beside the file and renamed over it, so a crash never leaves half a file.
  auto temporary = file;
  temporary += ".tmp";
  {
    // The block closes the stream before the rename, since Windows can refuse to rename an open
    // file. A failed flush returns before the rename, so the earlier file stays as it was.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << serialize();
    if (!out.flush()) return fail("impossible d'écrire " + temporary.string());
  }
  std::filesystem::rename(temporary, file, ec);
  if (ec) return fail("impossible de remplacer " + file.string() + " : " + ec.message());
  return {};
}

void window_memory::restore(platform::window& w,
                            std::span<const platform::monitor> monitors) const {
  auto it = m_records.find(w.label());
  if (it == m_records.end() || it->second.nothing_remembered()) return;
  // A copy: a backend may report the move at once, and observe() then rewrites this record.
  const window_record r = it->second;
  // follow_monitor yields nothing only when no monitor is listed; the code below then still sets
  // the size. Maximized windows skip this branch because their x and y describe the maximized
  // window, not the place to return to.
  if (r.monitor && !r.maximized) {
    const auto p = follow_monitor({r.x, r.y, r.width, r.height}, *r.monitor, monitors);
    if (p) {
      (void)w.set_outer_position(p->x, p->y);
      window_record sized = r;
      sized.width = p->width;
      sized.height = p->height;
      const auto [width, height] = restorable_size(sized, monitors);
      (void)w.set_inner_size(width, height);
      return;
    }
  }
  const std::int64_t left = r.x;
  const std::int64_t top = r.y;
  const std::int64_t right = left + r.width;
  const std::int64_t bottom = top + r.height;
  for (const auto& m : monitors) {
    // One corner on a monitor is enough. When none is, the position is not set and only the size
    // is restored.
    if (contains(m, left, top) || contains(m, right, top) || contains(m, left, bottom) ||
        contains(m, right, bottom)) {
      if (r.maximized)
        (void)w.set_outer_position(r.prev_x, r.prev_y);
      else
        (void)w.set_outer_position(r.x, r.y);
      break;
    }
  }
  const auto [width, height] = restorable_size(r, monitors);
  (void)w.set_inner_size(width, height);
  if (r.maximized) (void)w.maximize();
}

// Only computes the new place; moving the window is up to the caller. Nothing comes back for a
// maximized or full-screen window, for one without a remembered monitor, or when the place is
// unchanged.
std::optional<placement> window_memory::follow(const std::string& label,
                                               std::span<const platform::monitor> monitors) const {
  auto it = m_records.find(label);
  if (it == m_records.end() || !it->second.monitor || it->second.maximized || it->second.fullscreen)
    return std::nullopt;
  const auto& r = it->second;
  const placement was{r.x, r.y, r.width, r.height};
  auto p = follow_monitor(was, *r.monitor, monitors);
  if (!p || *p == was) return std::nullopt;
  return p;
}

void window_memory::observe(const std::string& label, const platform::window_geometry& g,
                            std::span<const platform::monitor> monitors) {
  auto [it, created] = m_records.try_emplace(label);
  auto& r = it->second;
  if (const auto* m = home_monitor(g.x, g.y, g.width, g.height, monitors)) r.monitor = place_of(*m);
  // This must run before x, y and maximized are overwritten below. A window at 100, 100 that is
  // then reported maximized at 0, 0 gets 100, 100 as its previous position, and further maximized
  // reports leave that alone. One whose record is created while maximized has no earlier position,
  // so the current one is used.
  if (!g.maximized || created) {
    r.prev_x = g.x;
    r.prev_y = g.y;
  } else if (!r.maximized) {
    r.prev_x = r.x; // the last position before it was maximized
    r.prev_y = r.y;
  }
  r.width = g.width;
  r.height = g.height;
  r.x = g.x;
  r.y = g.y;
  r.maximized = g.maximized;
  r.visible = g.visible;
  r.decorated = g.decorated;
  r.fullscreen = g.fullscreen;
}

// Creates a record with default values when the label has none. observe() leaves this field and
// the opacity alone, so geometry reports do not undo the choice.
void window_memory::set_click_through(const std::string& label, bool value) {
  m_records[label].click_through = value;
}

void window_memory::set_opacity(const std::string& label, double value) {
  m_records[label].opacity = value;
}

std::optional<window_record> window_memory::find(const std::string& label) const {
  auto it = m_records.find(label);
  if (it == m_records.end()) return std::nullopt;
  return it->second;
}

} // namespace tavrell
