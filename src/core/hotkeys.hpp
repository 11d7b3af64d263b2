#pragma once
// The program's global keys: pressed anywhere on the desktop (over a game in full screen too),
// they reach the overlays. Each is changeable from the main window and kept in a file of its own.
// Main thread only.
#include "core/bridge_message.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrell {

// A key as "Ctrl+Shift+F9": modifiers in this order (Ctrl, Alt, Shift, Super), at least one of
// them, then one key (F1–F24, A–Z, 0–9). Case and spaces are not significant; anything else is
// no key.
std::optional<std::string> normalize_accelerator(std::string_view text);

// The error a backend gives when another program holds the key.
inline constexpr std::string_view hotkey_taken_error = "hotkey taken";
// What the main window shows then.
inline constexpr std::string_view hotkey_taken_message =
    "Ce raccourci est déjà utilisé par un autre programme. Choisissez-en un autre.";
inline constexpr std::string_view hotkey_invalid_message =
    "Ce raccourci n’est pas valable : il faut Ctrl, Alt, Maj ou Super et une touche (F1 à F24, "
    "une lettre ou un chiffre).";

class hotkeys {
public:
  struct action {
    std::string_view id;       // in the file and the bridge
    std::string_view fallback; // the key until the user picks another
    std::function<void()> run; // main thread
  };

  hotkeys(platform::shell& shell, std::filesystem::path file);
  void add(action a);

  // Binds every action to its saved key (or its default). A refused key is kept in the file and
  // reported by state(): the user sees why it does nothing.
  void start();

  // Binds `id` to `accelerator`; the former key stays bound when the new one is refused.
  result<void> set(std::string_view id, std::string_view accelerator);

  // {"available": bool, "keys": {id: {"key": "Ctrl+Shift+F9", "error": text or null}}}
  [[nodiscard]] bridge::json state() const;

private:
  struct binding {
    action act;
    std::string key;
    std::string error; // empty: bound
  };
  result<void> bind(binding& b, const std::string& key);
  void save() const;

  platform::shell& m_shell;
  std::filesystem::path m_file;
  std::map<std::string, binding, std::less<>> m_bindings;
};

} // namespace tavrell
