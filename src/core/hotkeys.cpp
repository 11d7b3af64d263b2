/*
 * Turns typed key combinations into one canonical spelling, binds them through the shell and keeps
 * the choices in a JSON file. Actions are added first; start() then replaces each default with its
 * saved key, if valid, and binds it, so an action added later is not bound by it. A change goes
 * through set(), which saves only after the new key was bound. The map of bindings is what state()
 * reports and save() writes.
 */
#include "core/hotkeys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

namespace tavrell {
namespace {

using ordered = nlohmann::ordered_json;

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> modifier_names{{
    {"ctrl", "Ctrl"},
    {"control", "Ctrl"},
    {"alt", "Alt"},
    {"shift", "Shift"},
    {"maj", "Shift"},
    {"super", "Super"},
    {"win", "Super"},
    {"meta", "Super"},
    {"cmd", "Super"},
}};
// Gives the output order; each index is also a slot in the held array of normalize_accelerator, so
// every canonical name in modifier_names must appear here.
constexpr std::array<std::string_view, 4> modifier_order{"Ctrl", "Alt", "Shift", "Super"};

std::string lower(std::string_view s) {
  std::string out;
  for (const char c : s)
    if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects text already passed through lower(). "f12" gives "F12", while "f0", "f09" and "f25" give
// nothing. The length limit and digit test come before std::stoi, which throws on text that holds
// no number.
std::optional<std::string> key_name(const std::string& k) {
  if (k.size() == 1 && (std::isalnum(static_cast<unsigned char>(k[0])) != 0))
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))));
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(c) != 0; })) {
    const int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24 && k[1] != '0') return "F" + std::to_string(n);
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> normalize_accelerator(std::string_view text) {
  const std::string s = lower(text);
  std::array<bool, modifier_order.size()> held{};
  std::optional<std::string> key;
  std::size_t start = 0;
  // The <= lets the loop see the empty part after a trailing plus: "ctrl+" has size 5, so its
  // second round starts at 5 and is refused. Empty text is refused the same way.
  while (start <= s.size()) {
    const auto end = std::min(s.find('+', start), s.size());
    const std::string part = s.substr(start, end - start);
    start = end + 1;
    if (part.empty()) return std::nullopt;
    if (key) return std::nullopt; // the key comes last
    auto m = std::find_if(modifier_names.begin(), modifier_names.end(),
                          [&](const auto& n) { return n.first == part; });
    if (m != modifier_names.end()) {
      const auto i = static_cast<std::size_t>(
          std::find(modifier_order.begin(), modifier_order.end(), m->second) -
          modifier_order.begin());
      if (held[i]) return std::nullopt;
      held[i] = true;
      continue;
    }
    key = key_name(part);
    if (!key) return std::nullopt;
  }
  if (!key || std::none_of(held.begin(), held.end(), [](bool h) { return h; })) return std::nullopt;
  // "maj + ctrl + f9" sets held[2], then held[0], and comes out as "Ctrl+Shift+F9".
  std::string out;
  for (std::size_t i = 0; i < held.size(); ++i)
    if (held[i]) out += std::string(modifier_order[i]) + "+";
  return out + *key;
}

hotkeys::hotkeys(platform::shell& shell, std::filesystem::path file)
    : m_shell(shell), m_file(std::move(file)) {}

void hotkeys::add(action a) {
  const std::string id(a.id);
  const std::string key(a.fallback);
  m_bindings.emplace(id, binding{std::move(a), key, {}});
}

void hotkeys::start() {
  // A missing or malformed file leaves the defaults.
  std::ifstream in(m_file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // With exceptions off, empty or bad text parses to a discarded value, which is not an object, so
  // the loop keeps the defaults.
  const auto saved = ordered::parse(text.str(), nullptr, false);
  for (auto& [id, b] : m_bindings) {
    std::string key = b.key;
    if (saved.is_object())
      if (auto it = saved.find(id); it != saved.end() && it->is_string())
        if (auto n = normalize_accelerator(it->get<std::string>())) key = *n;
    b.key = key;
    // The saved key is taken over even when nothing can be bound, so state() still reports it.
    if (!m_shell.hotkeys_available()) continue;
    (void)bind(b, key);
  }
}

// Refusing a different key leaves b.key and b.error as they were; the reason then travels only in
// the result.
result<void> hotkeys::bind(binding& b, const std::string& key) {
  auto r = m_shell.bind_hotkey(std::string(b.act.id), key, b.act.run);
  if (r) {
    b.key = key;
    b.error.clear();
    return {};
  }
  const bool taken = r.error_text() == hotkey_taken_error;
  const std::string message = taken ? std::string(hotkey_taken_message) : r.error_text();
  if (b.key == key) b.error = message; // the key it has does not work: say so
  return fail(message);
}

result<void> hotkeys::set(std::string_view id, std::string_view accelerator) {
  auto it = m_bindings.find(id);
  if (it == m_bindings.end()) return fail("raccourci inconnu");
  const auto key = normalize_accelerator(accelerator);
  if (!key) return fail(std::string(hotkey_invalid_message));
  if (!m_shell.hotkeys_available())
    return fail("Les raccourcis globaux ne sont pas disponibles sur ce système.");
  if (auto r = bind(it->second, *key); !r) return r;
  save();
  return {};
}

bridge::json hotkeys::state() const {
  bridge::json keys = bridge::json::object();
  for (const auto& [id, b] : m_bindings)
    keys[id] = {{"key", b.key},
                {"error", b.error.empty() ? bridge::json(nullptr) : bridge::json(b.error)}};
  return {{"available", m_shell.hotkeys_available()}, {"keys", keys}};
}

void hotkeys::save() const {
  ordered doc = ordered::object();
  for (const auto& [id, b] : m_bindings)
    doc[id] = b.key;
  std::error_code ec;
  std::filesystem::create_directories(m_file.parent_path(), ec);
  // Written beside the target and renamed over it once closed, so a failed write leaves the
  // previous file in place.
  auto temporary = m_file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << doc.dump(2);
    if (!out.flush()) return; // the key works for this run; the next one starts from the default
  }
  std::filesystem::rename(temporary, m_file, ec);
}

} // namespace tavrell
