#pragma once
// Window-geometry memory: every window comes back at the size and place the user left it.
// Main thread only.
#include "core/result.hpp"
#include "core/window_limits.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrell {

struct window_record {
  std::uint32_t width = 0; // inner size, physical pixels
  std::uint32_t height = 0;
  std::int32_t x = 0; // outer position, physical pixels
  std::int32_t y = 0;
  std::int32_t prev_x = 0; // position before the window was last maximized
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true; // recorded, never applied
  bool decorated = true;
  bool fullscreen = false;
  // How an overlay looks over the game; absent from files of earlier releases.
  bool click_through = false;
  double opacity = 1.0;
  // The monitor that showed most of the window: its place follows that monitor when the
  // monitor changes, or goes to another one at the same distance from the edges when it is gone.
  std::optional<monitor_place> monitor{};

  [[nodiscard]] bool nothing_remembered() const;
  bool operator==(const window_record&) const = default;
};

class window_memory {
public:
  // Missing, unreadable or malformed content gives an empty memory.
  static window_memory parse(std::string_view text);
  static window_memory load(const std::filesystem::path& file);

  [[nodiscard]] std::string serialize() const; // members in order, two-space indentation
  result<void> save(const std::filesystem::path& file) const;

  // When a window is created: position (relative to its remembered monitor; for a record
  // without one, if a corner lies on a current monitor), size, maximize.
  void restore(platform::window& w, std::span<const platform::monitor> monitors) const;
  // Where the window `label` goes now that the monitors are `monitors`: nothing when it has no
  // remembered monitor, is maximized, or its monitor is still there as it was.
  [[nodiscard]] std::optional<placement> follow(const std::string& label,
                                                std::span<const platform::monitor> monitors) const;
  // Follows a window's geometry (also starts a record for a label seen for the first time), and
  // the monitor that shows most of it.
  void observe(const std::string& label, const platform::window_geometry& g,
               std::span<const platform::monitor> monitors = {});

  [[nodiscard]] std::optional<window_record> find(const std::string& label) const;

  // Remembered with the geometry; geometry changes leave them alone.
  void set_click_through(const std::string& label, bool value);
  void set_opacity(const std::string& label, double value);

private:
  std::map<std::string, window_record> m_records;
};

} // namespace tavrell
